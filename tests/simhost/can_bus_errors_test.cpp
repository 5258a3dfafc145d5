// The bus with its error model on: error-frame timing against bit counts worked out by
// hand, retransmission, ACK errors by the transmitter's state and company, an
// error-passive receiver, bus-off and its recovery. At 500 kbit/s a bit is 2000 ns.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recorders.h"
#include "sim/simhost/can_bus.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

using test::CanRecorder;
using test::FrameRecorder;

constexpr std::int64_t kBitNs = 2000;
const std::uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

class ScriptedFaults final : public CanFaultSource {
  public:
    void OnFrameStart(SimTime, const CanFrame&, BusMemberId sender,
                      CanFrameFaults& faults) override {
        if (decide) {
            faults.error = decide(attempts, sender);
        }
        if (miss) {
            faults.missedBy = miss(attempts);
        }
        attempts++;
    }
    std::function<std::vector<BusMemberId>(int attempt)> miss;
    std::function<std::optional<CanFrameError>(int attempt, BusMemberId sender)> decide;
    int attempts = 0;
};

class ErrorRecorder final : public CanErrorListener {
  public:
    void OnErrorFrame(const CanErrorFrameEvent& e) override {
        frames.push_back({e.start.ToNs(), e.flag.ToNs(), e.end.ToNs(), e.flagBits, e.detector});
        if (onErrorFrame) {
            onErrorFrame();
        }
    }
    void OnControllerState(const CanControllerEvent& e) override {
        states.push_back({e.time.ToNs(), std::string(e.memberName), e.state});
    }
    struct Frame {
        std::int64_t startNs, flagNs, endNs;
        std::uint32_t flagBits;
        BusMemberId detector;
    };
    struct State {
        std::int64_t timeNs;
        std::string member;
        CanErrorState state;
        bool operator==(const State&) const = default;
    };
    std::vector<Frame> frames;
    std::vector<State> states;
    std::function<void()> onErrorFrame;  // after the frame is recorded
};

// A bus of named nodes with the error model's recorders and a scripted fault source.
struct ErrorBench {
    void Build(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            nodes.push_back(&host.AddNode(name, "Body"));
        }
        bus = host.FindBus("Body");
        bus->AddListener(&frames);
        bus->AddErrorListener(&errors);
        bus->SetFaultSource(&faults);
        sinks.resize(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            TeskCanReceiver* handle = nullptr;
            EXPECT_EQ(nodes[i]->Port().CreateReceiver(&handle, &sinks[i], 1, 0, 0xFFFF, 0), 0);
        }
    }
    std::int32_t Send(std::size_t node, std::uint32_t id) {
        return nodes[node]->Port().OutputMessage(0xFFFF, id, 0, 8, kData);
    }
    BusMemberId Member(std::size_t node) const { return nodes[node]->Port().Member(); }
    const CanController& Controller(std::size_t node) const {
        return bus->Controller(Member(node));
    }
    std::int64_t FrameNs(std::uint32_t id) const {
        return bus->FrameDuration(ComputeFrameBits(*CanFrame::Make(id, 8, kData))).ToNs();
    }
    CanFrameBits FrameBits(std::uint32_t id) const {
        return ComputeFrameBits(*CanFrame::Make(id, 8, kData));
    }

    SimHost host;
    std::vector<SimNode*> nodes;
    CanBus* bus = nullptr;
    FrameRecorder frames;
    ErrorRecorder errors;
    ScriptedFaults faults;
    std::vector<CanRecorder> sinks;
};

class CanBusErrorsTest : public ::testing::Test, protected ErrorBench {};

TEST_F(CanBusErrorsTest, ErrorFrameTakesFlagEchoDelimiterAndIntermissionThenTheFrameIsSentAgain) {
    Build({"A", "B", "C"});
    faults.decide = [&](int attempt, BusMemberId sender) -> std::optional<CanFrameError> {
        if (attempt == 0) {
            return CanFrameError{CanErrorKind::Bit, sender, 20};
        }
        return std::nullopt;
    };
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x100); });
    host.RunUntil(SimTime::Ms(5));

    // 20 bits of frame, 6 flag bits and 6 answering ones, 8 delimiter bits, 3 intermission.
    ASSERT_EQ(errors.frames.size(), 1u);
    EXPECT_EQ(errors.frames[0].flagNs, 20 * kBitNs);
    EXPECT_EQ(errors.frames[0].flagBits, 12u);
    EXPECT_EQ(errors.frames[0].endNs, (20 + 12 + 8 + 3) * kBitNs);
    // The retransmission starts at once and is the only frame anyone receives.
    ASSERT_EQ(frames.events.size(), 1u);
    EXPECT_EQ(frames.events[0].startNs, 43 * kBitNs);
    EXPECT_EQ(frames.events[0].endNs, 43 * kBitNs + FrameNs(0x100));
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        ASSERT_EQ(sinks[i].frames.size(), 1u);
        EXPECT_EQ(sinks[i].frames[0].direction, i == 0 ? 1 : 0);
    }
    // +8 then −1 for the sender; +1 then −1 for the receivers.
    EXPECT_EQ(Controller(0).TransmitErrors(), 7u);
    EXPECT_EQ(Controller(1).ReceiveErrors(), 0u);
    EXPECT_EQ(bus->ErrorStats().errorFrames, 1u);
}

// One error frame of each kind against bit positions and counters worked out by hand for
// a standard frame with 8 data bytes: 98 bits from SOF to the end of the CRC sequence
// before stuffing, then CRC delimiter, ACK slot, ACK delimiter. A bit or stuff error flags
// after the CRC sequence, a form error after the CRC delimiter, an ACK error after the ACK
// slot, a CRC error after the ACK delimiter. The flag is answered (6 + 6 bits) when
// another error-active station is there; then 8 delimiter and 3 intermission bits. The
// transmitter counts 8 whoever detected the error; a receiver 1, the detecting receiver
// 8 more when the others' flags follow its own. passiveFirst: 16 transmitter errors
// before, so that the sender is error passive (TEC 128) when the error happens.
TEST(CanBusErrorModelTest, OneErrorFramePerKindAgainstHandCountedBitsAndCounters) {
    struct Row {
        const char* what;
        CanErrorKind kind;
        int detector;            // node index; 0 is the sender
        std::uint32_t afterCrc;  // flag's first bit, counted from the end of the CRC sequence
        std::uint32_t tec;
        std::uint32_t recB, recC;
        bool passiveFirst = false;
    };
    const std::vector<Row> rows = {
        {"bit error of the transmitter", CanErrorKind::Bit, 0, 0, 8, 1, 1},
        {"stuff error of the transmitter", CanErrorKind::Stuff, 0, 0, 8, 1, 1},
        {"form error seen by receiver B", CanErrorKind::Form, 1, 1, 8, 9, 1},
        {"CRC error seen by receiver B", CanErrorKind::Crc, 1, 3, 8, 9, 1},
        {"ACK error of the transmitter, receivers there", CanErrorKind::Ack, 0, 2, 8, 1, 1},
        {"error-passive transmitter's bit error still counts", CanErrorKind::Bit, 0, 0, 136, 17, 17,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ErrorBench b;
        b.Build({"A", "B", "C"});
        const int before = row.passiveFirst ? 16 : 0;
        b.faults.decide = [&](int attempt, BusMemberId sender) -> std::optional<CanFrameError> {
            if (attempt < before) {
                return CanFrameError{CanErrorKind::Bit, sender, 0};
            }
            if (attempt == before) {
                return CanFrameError{row.kind, b.Member(static_cast<std::size_t>(row.detector)), 0};
            }
            return std::nullopt;
        };
        b.host.Events().Post(SimTime::Zero(), [&] { b.Send(0, 0x100); });
        const CanFrameBits bits = b.FrameBits(0x100);
        ASSERT_EQ(bits.stuffed, 98u);
        const std::int64_t flagBit = bits.stuffed + bits.stuffBits + row.afterCrc;
        const std::int64_t errorFrameBits = flagBit + 12 + 8 + 3;
        b.host.RunUntil(SimTime::Ms(20));

        ASSERT_EQ(b.errors.frames.size(), static_cast<std::size_t>(before + 1));
        const ErrorRecorder::Frame& e = b.errors.frames.back();
        EXPECT_EQ(e.flagNs - e.startNs, flagBit * kBitNs);
        EXPECT_EQ(e.flagBits, 12u);
        EXPECT_EQ(e.endNs - e.startNs, errorFrameBits * kBitNs);
        // The retransmission succeeds: one more -1 for everyone; an error-passive sender
        // waits 8 bits of suspended transmission first.
        ASSERT_EQ(b.frames.events.size(), 1u);
        EXPECT_EQ(b.frames.events[0].startNs, e.endNs + (row.passiveFirst ? 8 * kBitNs : 0));
        EXPECT_EQ(b.Controller(0).TransmitErrors(), row.tec - 1);
        EXPECT_EQ(b.Controller(1).ReceiveErrors(), row.recB - 1);
        EXPECT_EQ(b.Controller(2).ReceiveErrors(), row.recC - 1);
    }
}

// A transmitter's ACK error by its state and by who else is on the bus, against counters
// and receptions worked out by hand. 16 bit errors first make the transmitter error
// passive (TEC 128, the receivers' REC 16); then attempt 16 meets the ACK error.
//   - error active, receivers there: its active flag breaks the frame for everyone and is
//     answered (6 + 6 bits); TEC + 8, REC + 1, nobody receives the attempt.
//   - error passive, receivers there (they acknowledged, the transmitter missed it): its
//     flag is recessive, so the receivers take the frame at its end (REC − 1) and take it
//     again when it is sent again; the transmitter is not confirmed, and its TEC stays,
//     since no dominant bit followed its flag. Its error frame (6 + 8 + 3 bits from the
//     ACK delimiter) ends 6 bits after the frame.
//   - error passive and alone (the others disconnected): nobody acknowledges, TEC stays.
TEST(CanBusErrorModelTest, AckErrorOfTheTransmitterByItsStateAndWhoElseIsThere) {
    struct Row {
        const char* what;
        bool passiveFirst;
        bool alone;
        std::uint32_t flagBits;
        std::uint32_t tec, rec;  // right after the ACK error frame
        std::size_t received;    // by B and C, of the attempt with the ACK error
    };
    const std::vector<Row> rows = {
        {"error active, receivers there", false, false, 12, 8, 1, 0},
        {"error passive, receivers there", true, false, 6, 128, 15, 1},
        {"error passive, alone", true, true, 6, 128, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ErrorBench b;
        b.Build({"A", "B", "C"});
        if (row.alone) {
            b.bus->SetConnected(b.Member(1), false);
            b.bus->SetConnected(b.Member(2), false);
        }
        const int before = row.passiveFirst ? 16 : 0;
        b.faults.decide = [&](int attempt, BusMemberId sender) -> std::optional<CanFrameError> {
            if (attempt < before) {
                return CanFrameError{CanErrorKind::Bit, sender, 0};
            }
            if (attempt == before) {
                return CanFrameError{CanErrorKind::Ack, sender, 0};
            }
            return std::nullopt;
        };
        std::uint32_t tec = 0, rec = 0;
        std::size_t received = 0, confirmed = 0;
        b.errors.onErrorFrame = [&] {
            if (b.errors.frames.size() == static_cast<std::size_t>(before + 1)) {
                tec = b.Controller(0).TransmitErrors();
                rec = b.Controller(1).ReceiveErrors();
                EXPECT_EQ(b.Controller(2).ReceiveErrors(), rec);
                received = b.sinks[1].frames.size();
                EXPECT_EQ(b.sinks[2].frames.size(), received);
                confirmed = b.sinks[0].frames.size();
            }
        };
        b.host.Events().Post(SimTime::Zero(), [&] { b.Send(0, 0x100); });
        b.host.RunUntil(SimTime::Ms(20));

        ASSERT_GT(b.errors.frames.size(), static_cast<std::size_t>(before));
        const ErrorRecorder::Frame& e = b.errors.frames[static_cast<std::size_t>(before)];
        const CanFrameBits bits = b.FrameBits(0x100);
        const std::int64_t flagBit = bits.stuffed + bits.stuffBits + 2;  // the ACK delimiter
        EXPECT_EQ(e.flagNs - e.startNs, flagBit * kBitNs);
        EXPECT_EQ(e.flagBits, row.flagBits);
        EXPECT_EQ(e.endNs - e.startNs, (flagBit + row.flagBits + 8 + 3) * kBitNs);
        EXPECT_EQ(tec, row.tec);
        EXPECT_EQ(rec, row.rec);
        EXPECT_EQ(received, row.received);
        EXPECT_EQ(confirmed, 0u);
        if (row.alone) {
            // Nobody there to take it: it is tried again and again, TEC still 128.
            EXPECT_GT(b.errors.frames.size(), 17u);
            EXPECT_EQ(b.Controller(0).TransmitErrors(), 128u);
            EXPECT_TRUE(b.frames.events.empty());
            continue;
        }
        // The attempt's frame is on the bus for the receivers exactly when it reaches them,
        // and the retransmission follows the error frame (8 bits later when passive).
        ASSERT_EQ(b.errors.frames.size(), static_cast<std::size_t>(before + 1));
        ASSERT_EQ(b.frames.events.size(), row.received + 1);
        if (row.received == 1) {
            EXPECT_EQ(b.frames.events[0].startNs, e.startNs);
            EXPECT_EQ(b.frames.events[0].endNs, e.startNs + b.FrameNs(0x100));
            EXPECT_EQ(b.frames.events[0].endNs + 6 * kBitNs, e.endNs);
            EXPECT_EQ(b.sinks[1].frames[0].timeNs, b.frames.events[0].endNs);
        }
        EXPECT_EQ(b.frames.events.back().startNs, e.endNs + (row.passiveFirst ? 8 * kBitNs : 0));
        // Everyone received the retransmission, the sender was confirmed once.
        ASSERT_EQ(b.sinks[0].frames.size(), 1u);
        EXPECT_EQ(b.sinks[0].frames[0].direction, 1);
        EXPECT_EQ(b.sinks[0].frames[0].timeNs, b.frames.events.back().endNs);
        EXPECT_EQ(b.sinks[1].frames.size(), row.received + 1);
        EXPECT_EQ(b.Controller(0).TransmitErrors(), row.tec - 1);
        EXPECT_EQ(b.Controller(1).ReceiveErrors(), row.rec - 1);
    }
}

TEST_F(CanBusErrorsTest, RetransmissionArbitratesAgainstFramesQueuedMeanwhile) {
    Build({"A", "B", "C"});
    faults.decide = [&](int attempt, BusMemberId sender) -> std::optional<CanFrameError> {
        if (attempt == 0) {
            return CanFrameError{CanErrorKind::Stuff, sender, 30};
        }
        return std::nullopt;
    };
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x300); });
    host.Events().Post(SimTime::Us(10), [&] { Send(1, 0x100); });
    host.RunUntil(SimTime::Ms(5));
    ASSERT_EQ(frames.events.size(), 2u);
    EXPECT_EQ(frames.events[0].id, 0x100u);
    EXPECT_EQ(frames.events[0].startNs, (30 + 12 + 11) * kBitNs);
    EXPECT_EQ(frames.events[1].id, 0x300u);
}

TEST_F(CanBusErrorsTest, LoneSenderClimbsToErrorPassiveOnAckErrorsAndStaysThere) {
    Build({"A"});
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x100); });
    host.RunUntil(SimTime::Ms(20));

    const CanFrameBits bits = FrameBits(0x100);
    const std::int64_t flagBit = bits.stuffed + bits.stuffBits + 2;  // after the ACK slot
    // Nobody answers the flag: 6 flag bits, 8 delimiter, 3 intermission.
    const std::int64_t errorFrameNs = (flagBit + 6 + 8 + 3) * kBitNs;
    ASSERT_GT(errors.frames.size(), 20u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(errors.frames[i].startNs, static_cast<std::int64_t>(i) * errorFrameNs) << i;
        EXPECT_EQ(errors.frames[i].flagBits, 6u);
    }
    // From the 16th error on it is passive: 8 bits of suspended transmission between tries.
    EXPECT_EQ(errors.frames[16].startNs, 16 * errorFrameNs + 8 * kBitNs);
    EXPECT_EQ(errors.frames[17].startNs, errors.frames[16].endNs + 8 * kBitNs);
    EXPECT_EQ(Controller(0).TransmitErrors(), 128u);
    EXPECT_EQ(Controller(0).State(), CanErrorState::ErrorPassive);
    EXPECT_EQ(
        errors.states,
        (std::vector<ErrorRecorder::State>{{16 * errorFrameNs, "A", CanErrorState::ErrorPassive}}));
    // Never confirmed.
    EXPECT_TRUE(frames.events.empty());
    EXPECT_TRUE(sinks[0].frames.empty());
}

TEST_F(CanBusErrorsTest, ErrorPassiveReceiverAloneMissesTheFrame) {
    Build({"A", "B", "C"});
    // B detects a CRC error in every frame: while it is error active its flag destroys the
    // frame (+1, +8 for the answering flags: +9 a time), from REC 135 on it is passive.
    faults.decide = [&](int, BusMemberId) -> std::optional<CanFrameError> {
        return CanFrameError{CanErrorKind::Crc, Member(1), 0};
    };
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x100); });
    host.RunUntil(SimTime::Ms(20));

    EXPECT_EQ(errors.frames.size(), 15u);
    const CanFrameBits bits = FrameBits(0x100);
    EXPECT_EQ(errors.frames[0].flagNs, (bits.stuffed + bits.stuffBits + 3) * kBitNs);
    EXPECT_EQ(Controller(1).ReceiveErrors(), 136u);
    EXPECT_EQ(Controller(1).State(), CanErrorState::ErrorPassive);
    EXPECT_EQ(Controller(0).TransmitErrors(), 15u * 8 - 1);
    EXPECT_EQ(sinks[0].frames.size(), 1u);  // confirmed
    EXPECT_EQ(sinks[2].frames.size(), 1u);
    EXPECT_TRUE(sinks[1].frames.empty());
}

TEST_F(CanBusErrorsTest, BusOffMemberIsOffTheBusUntil128SequencesOf11RecessiveBits) {
    Build({"A", "B"});
    const std::int64_t recoveryNs = 128 * 11 * kBitNs;
    host.Events().Post(SimTime::Zero(), [&] { bus->ForceBusOff(Member(1)); });
    host.Events().Post(SimTime::Us(100), [&] { EXPECT_EQ(Send(1, 0x200), 2); });
    host.RunUntil(SimTime::Ms(10));
    EXPECT_EQ(errors.states,
              (std::vector<ErrorRecorder::State>{{0, "B", CanErrorState::BusOff},
                                                 {recoveryNs, "B", CanErrorState::ErrorActive}}));
    EXPECT_TRUE(frames.events.empty());
    EXPECT_EQ(bus->ErrorStats().droppedBusOff, 1u);
}

TEST_F(CanBusErrorsTest, TrafficDuringRecoveryCountsOneSequencePerFrameEnd) {
    Build({"A", "B", "C"});
    host.Events().Post(SimTime::Zero(), [&] { bus->ForceBusOff(Member(1)); });
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x100); });
    host.RunUntil(SimTime::Ms(10));
    // The frame starts the moment recovery does, so the first run counts from its ACK
    // delimiter: its 11 recessive bits and 1397 more of idle bus.
    ASSERT_EQ(errors.states.size(), 2u);
    EXPECT_EQ(errors.states[1].timeNs, FrameNs(0x100) + (128 * 11 - 11) * kBitNs);
    EXPECT_TRUE(sinks[1].frames.empty());  // bus-off: received nothing
    EXPECT_EQ(sinks[2].frames.size(), 1u);
}

TEST_F(CanBusErrorsTest, RecoveryOnRequestWaitsForTheRequest) {
    Build({"A", "B"});
    bus->SetRecovery(Member(1), CanRecovery::OnRequest);
    host.Events().Post(SimTime::Zero(), [&] { bus->ForceBusOff(Member(1)); });
    host.Events().Post(SimTime::Ms(50), [&] { EXPECT_TRUE(bus->RequestRecovery(Member(1))); });
    host.RunUntil(SimTime::Ms(40));
    EXPECT_TRUE(Controller(1).BusOff());
    host.RunUntil(SimTime::Ms(60));
    ASSERT_EQ(errors.states.size(), 2u);
    EXPECT_EQ(errors.states[1].timeNs, SimTime::Ms(50).ToNs() + 128 * 11 * kBitNs);
    EXPECT_FALSE(bus->RequestRecovery(Member(1)));
}

TEST_F(CanBusErrorsTest, TransmitErrorsToBusOffDropTheFrameAndRecoverAfterTheDelay) {
    Build({"A", "B"});
    bus->SetRecovery(Member(0), CanRecovery::AfterDelay, SimTime::Ms(100));
    faults.decide = [&](int, BusMemberId sender) -> std::optional<CanFrameError> {
        return sender == Member(0) ? std::optional(CanFrameError{CanErrorKind::Bit, sender, 10})
                                   : std::nullopt;
    };
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x100); });
    host.RunUntil(SimTime::Ms(500));
    // 32 errors take TEC to 256; the frame goes with it.
    EXPECT_EQ(errors.frames.size(), 32u);
    ASSERT_EQ(errors.states.size(), 3u);
    EXPECT_EQ(errors.states[1].state, CanErrorState::BusOff);
    EXPECT_EQ(errors.states[1].timeNs, errors.frames[31].endNs);
    EXPECT_EQ(errors.states[2].timeNs,
              errors.frames[31].endNs + SimTime::Ms(100).ToNs() + 128 * 11 * kBitNs);
    EXPECT_EQ(Controller(0).TransmitErrors(), 0u);
    EXPECT_TRUE(frames.events.empty());
}

TEST_F(CanBusErrorsTest, MissedFrameIsLostAtOneReceiverOnly) {
    Build({"A", "B", "C"});
    faults.miss = [&](int attempt) {
        return attempt == 0 ? std::vector<BusMemberId>{Member(2)} : std::vector<BusMemberId>{};
    };
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x100); });
    host.Events().Post(SimTime::Ms(1), [&] { Send(0, 0x101); });
    host.RunUntil(SimTime::Ms(5));
    EXPECT_EQ(sinks[0].frames.size(), 2u);
    EXPECT_EQ(sinks[1].frames.size(), 2u);
    ASSERT_EQ(sinks[2].frames.size(), 1u);
    EXPECT_EQ(sinks[2].frames[0].id, 0x101u);
    EXPECT_TRUE(errors.frames.empty());
    EXPECT_EQ(Controller(2).ReceiveErrors(), 0u);
}

TEST_F(CanBusErrorsTest, DisconnectedMemberHoldsItsFramesAndSeesNothing) {
    Build({"A", "B"});
    host.Events().Post(SimTime::Zero(), [&] { bus->SetConnected(Member(1), false); });
    host.Events().Post(SimTime::Us(10), [&] { Send(1, 0x200); });
    // A is alone now: its frame ends in ACK errors until B is back.
    host.Events().Post(SimTime::Us(20), [&] { Send(0, 0x100); });
    host.Events().Post(SimTime::Ms(3), [&] { bus->SetConnected(Member(1), true); });
    host.RunUntil(SimTime::Ms(10));
    ASSERT_FALSE(errors.frames.empty());
    EXPECT_LT(errors.frames.back().endNs, SimTime::Ms(3).ToNs() + 100 * kBitNs);
    ASSERT_EQ(frames.events.size(), 2u);
    EXPECT_EQ(frames.events[0].id, 0x100u);  // the retried one wins: lower identifier
    EXPECT_EQ(frames.events[1].id, 0x200u);
    EXPECT_GE(frames.events[0].startNs, SimTime::Ms(3).ToNs());
    EXPECT_EQ(sinks[1].frames.size(), 2u);  // both after reconnection
}

// Without faults the error model changes nothing: same frames, same times, same receptions.
TEST(CanBusErrorModelTest, WithoutFaultsTheBusIsTheIdealOne) {
    std::vector<std::vector<std::int64_t>> seen;
    for (bool model : {false, true}) {
        SimHost host;
        std::vector<SimNode*> nodes;
        for (const char* name : {"A", "B", "C"}) {
            nodes.push_back(&host.AddNode(name, "Body"));
        }
        CanBus* bus = host.FindBus("Body");
        if (model) {
            bus->EnableErrorModel();
        }
        CanRecorder sinks[3];
        for (int i = 0; i < 3; ++i) {
            TeskCanReceiver* handle = nullptr;
            nodes[i]->Port().CreateReceiver(&handle, &sinks[i], 1, 0, 0xFFFF, 0);
        }
        for (int k = 0; k < 20; ++k) {
            host.Events().Post(SimTime::Us(37 * k), [&, k] {
                nodes[k % 3]->Port().OutputMessage(0xFFFF, 0x100 + 7 * k, 0, 8, kData);
            });
        }
        host.RunUntil(SimTime::Ms(10));
        std::vector<std::int64_t> log;
        for (const CanRecorder& s : sinks) {
            for (const auto& f : s.frames) {
                log.insert(log.end(), {f.timeNs, f.direction, f.id});
            }
        }
        seen.push_back(log);
        EXPECT_EQ(bus->ErrorStats().errorFrames, 0u);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].size(), 20u * 3 * 3);
}

}  // namespace
}  // namespace kavrel::sim
