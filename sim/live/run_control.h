// What a bridge with controls (the panel) may ask of the live run besides frames: script
// calls made as the scenario's actions are, pause, resume and the end of the run. All on
// the run's one thread, from within the bridge's Serve or Pump.
#pragma once

#include <cstdint>

#include "sim/core/can_frame.h"
#include "sim/runner/script_caller.h"
#include "sim/scenario/scenario.h"

namespace kavrel::live {

class RunControl {
  public:
    // Runs the simulation up to the wall clock's time (never past the run's end), then
    // calls the script function as the node's script, traced like a scenario's call.
    // Throws std::invalid_argument for an unknown node.
    virtual runner::ScriptCallOutcome CallScript(int node, const scenario::ScriptCall& call) = 0;
    // Queues a frame from outside on the bus (scenario bus index) as sent by origin (one of
    // BusAccess::NewOrigin) at the simulation time of now; returns that time. Throws
    // std::invalid_argument for an unknown bus.
    virtual std::int64_t InjectFrame(int bus, int origin, const sim::CanFrame& frame) = 0;
    // Makes a request to the test-control service as a scenario's test_control entry is
    // made, after running the simulation up to the wall clock's time.
    virtual void TestControl(const scenario::TestControlRequest& request) = 0;
    // How fast simulated time goes against the wall clock: 1 real time, 0.5 half as fast,
    // 0 as fast as possible. Changing it goes on from the time the simulation is at.
    virtual void SetSpeed(double factor) = 0;
    virtual double Speed() const = 0;
    // The simulation's own time: where it has run to (after CallScript, the call's time).
    virtual std::int64_t SimulationTime() const = 0;
    // While paused the simulation's time stands still and nothing runs; the bridges are
    // still served. Resuming goes on from where the time stood.
    virtual void SetPaused(bool paused) = 0;
    virtual bool Paused() const = 0;
    // Ends the run as if its end had come: the outputs are finished as usual.
    virtual void EndRun() = 0;
    // The simulation time now: where the wall clock is, or where it stood when paused.
    virtual std::int64_t TimeNow() const = 0;

  protected:
    ~RunControl() = default;
};

}  // namespace kavrel::live
