// The host's message window: every line written through the service, with the simulation
// time and the node whose script was running (empty outside any node's script), error
// lines marked. Listeners see lines as they are written (a console, a JSON writer).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simhost/sim_time.h"

namespace kavrel::sim {

struct MessageLine {
    SimTime time;
    std::string node;
    std::string text;
    bool error = false;
};

class MessageListener {
  public:
    virtual void OnMessage(const MessageLine& line) = 0;

  protected:
    ~MessageListener() = default;
};

class MessageWindow {
  public:
    void Write(SimTime time, std::string_view node, std::string_view text, bool error);

    // Lines kept so far (all of them unless keeping was switched off).
    const std::vector<MessageLine>& Lines() const { return lines_; }
    // With keeping off, lines only go to the listeners (long runs).
    void SetKeepLines(bool keep) { keep_ = keep; }
    void Clear() { lines_.clear(); }

    // Number of kept lines whose text is exactly text.
    std::size_t Count(std::string_view text) const;
    bool Contains(std::string_view text) const { return Count(text) > 0; }

    // listener is not owned and must be removed before it dies.
    void AddListener(MessageListener* listener);
    void RemoveListener(MessageListener* listener);

  private:
    std::vector<MessageLine> lines_;
    std::vector<MessageListener*> listeners_;
    bool keep_ = true;
};

}  // namespace kavrel::sim
