// The protocol's one window on the world. The protocol never touches a host, a clock or a
// bus directly: it sends frames, arms its single timer, reads the time, logs, raises
// indications and obtains supervisors through this interface. All times are signed 64-bit
// nanoseconds of simulation time. The protocol does not own its environment.
#pragma once

#include <cstdint>

// Kind numbers of the protocol's supervisors; the environment hands them back unread.
enum class SupervisorKind : std::int32_t {
    Timeout = 0,
    RemoteSleep = 1,
    RepeatMessage = 2,
};

class VKavrelEnvironment {
  public:
    // A restartable, pausable one-shot deadline. Stopped after creation; once started it
    // calls its sink's OnSupervisorExpired with its kind when its time has passed (and is
    // Stopped again before that call). Owned by whoever obtained it.
    class CSupervisor {
      public:
        virtual ~CSupervisor() = default;
        // (Re)starts with the full time from now, from any state; ends a pause.
        virtual void Start() = 0;
        // Cancels the deadline and forgets a paused remaining time.
        virtual void Stop() = 0;
        // Running with a deadline in the future: freezes the remaining time. Else nothing.
        virtual void Pause() = 0;
        // Paused with a remaining time > 0: runs again for that time. Else nothing.
        virtual void Resume() = 0;
    };

    class ISupervisorSink {
      public:
        virtual void OnSupervisorExpired(std::int32_t kind) = 0;
    };

    // 0: sends one frame of length (0..8) bytes of data (8 bytes readable). The protocol
    // ignores the result; only the transmission confirmation counts.
    virtual std::int32_t TransmitPdu(std::uint32_t canId, std::uint32_t length,
                                     const std::uint8_t* data) = 0;
    // 1: cancels any pending expiry of the single timer and arms it timeNs from now.
    virtual void SetTimer(std::int64_t timeNs) = 0;
    // 2: arms the timer for an absolute time; a time not in the future expires at once.
    virtual void SetTimerAt(std::int64_t timeNs) = 0;
    // 3: removes the pending expiry, if any.
    virtual void CancelTimer() = 0;
    // 4: current simulation time.
    virtual std::int64_t GetTime() = 0;
    // 5: when level <= verbosity, formats format printf-style with the one value and writes
    // it as one line (at most 99 characters).
    virtual void WriteLog(std::int32_t level, const char* format, std::int32_t value) = 0;
    // 6..14: indications; each may re-enter the protocol.
    virtual void PrepareBusSleepModeInd() = 0;
    virtual void NetworkModeInd() = 0;
    virtual void NetworkStartInd() = 0;
    virtual void BusSleepModeInd() = 0;
    virtual void PduRxInd(std::uint32_t canId, std::uint32_t nodeId,
                          std::int32_t repeatMessageRequest, const std::uint8_t* data,
                          std::uint32_t dlc) = 0;
    // length points to the length to send (the configured PDU length); data is the
    // protocol's own 8-byte transmit buffer. Both may be changed.
    virtual void PreSendInd(std::uint16_t* length, std::uint8_t* data) = 0;
    virtual void RemoteSleepInd(std::int32_t indicated) = 0;
    virtual void ControlBitVectorInd(std::uint8_t nodeId, std::uint8_t controlBitVector) = 0;
    virtual void StateChangeNotification(std::int32_t previousState, std::int32_t currentState) = 0;
    // 15: a new Stopped supervisor owned by the caller, or null when none can be made. A
    // time of 0 gives an inactive supervisor that never expires.
    virtual CSupervisor* CreateSupervisor(std::int32_t kind, std::int64_t timeNs,
                                          ISupervisorSink* sink) = 0;

  protected:
    ~VKavrelEnvironment() = default;
};
