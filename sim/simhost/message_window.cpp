/*
 * Passes each written line to the registered listeners first and then, while keeping is on, stores
 * it for later counting.
 */
#include "sim/simhost/message_window.h"

#include <algorithm>

namespace kavrel::sim {

void MessageWindow::Write(SimTime time, std::string_view node, std::string_view text, bool error) {
    MessageLine line{time, std::string(node), std::string(text), error};
    // A listener may remove itself (or others) while being told; work on a copy.
    const std::vector<MessageListener*> listeners = listeners_;
    for (MessageListener* l : listeners) {
        // Looks in the live list again, so a listener that an earlier one removed during this line
        // is not called; one added meanwhile first sees the next line.
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) {
            l->OnMessage(line);
        }
    }
    // Storing comes last because the move empties line, which the listeners read by reference.
    if (keep_) {
        lines_.push_back(std::move(line));
    }
}

std::size_t MessageWindow::Count(std::string_view text) const {
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [text](const MessageLine& l) { return l.text == text; }));
}

void MessageWindow::AddListener(MessageListener* listener) {
    if (listener != nullptr) {
        listeners_.push_back(listener);
    }
}

void MessageWindow::RemoveListener(MessageListener* listener) {
    std::erase(listeners_, listener);
}

}  // namespace kavrel::sim
