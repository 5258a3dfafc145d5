// Any bytes given to the readers of recorded logs either read as frames or fail with
// InputError; anything else (a crash, a sanitizer report, another exception, a hang) is a
// finding. The first byte picks how the rest is fed: whole, or in small pieces, so that
// records split across reads are exercised too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "sim/core/input_error.h"
#include "sim/replay/frame_log_reader.h"

namespace {

class Trickle final : public kavrel::replay::ByteSource {
  public:
    Trickle(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, step_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view bytes_;
    std::size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = data[0] % 8 == 0 ? size : data[0] % 8;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        auto reader =
            kavrel::replay::OpenFrameLog(std::make_unique<Trickle>(bytes, step), "fuzz.log");
        kavrel::replay::LoggedFrame frame;
        while (reader->Next(frame)) {
            if (frame.can.dlc > 8 || frame.interface >= reader->Interfaces().size() ||
                frame.timeNs < 0) {
                __builtin_trap();  // a frame no reader may hand out
            }
        }
    } catch (const kavrel::InputError&) {
    }
    return 0;
}
