// The script programs of the simulated nodes: the script functions that the module calls
// back. Every node gets Nm_StateChangeNotification, because the host sees a node's NM
// state only through it (the module has no default reaction to it, so defining it
// changes nothing else). The other callbacks are defined only where the scenario or the
// session's caller (ScriptCallbackHooks) asks for them: three of them have default
// reactions that a defined callback replaces. Each callback is reported to the trace with
// its arguments, then makes the scenario's calls, then calls the hooks.
#pragma once

#include <optional>
#include <string>

#include "sim/output/trace_listener.h"
#include "sim/runner/script_callback_hooks.h"
#include "sim/runner/script_caller.h"
#include "sim/runner/state_causes.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

// The parameter list to define a callback with: its lookup letters, with the byte data
// and the length of Nm_PreSendInd as arrays ("DDLB" gives "DDLB[]", "WB" "W[]B[]").
std::string CallbackDefinitionParams(std::string_view lookupLetters);

class NodeScripts {
  public:
    // How deeply callbacks may nest: a callback's calls may make the module call a callback
    // again (Nm_NetworkModeInd calling Nm_PassiveStartUp in Bus-Sleep re-enters the
    // start-up before the state changes), which without a bound ends in a stack overflow.
    static constexpr int kMaxNesting = 64;

    // All must outlive the node scripts, and the scenario the nodes' functions. hooks may
    // be null.
    NodeScripts(sim::SimHost& host, ScriptCaller& caller, output::TraceListener& trace,
                const StateCauses& causes, ScriptCallbackHooks* hooks = nullptr)
        : host_(host), caller_(caller), trace_(trace), causes_(causes), hooks_(hooks) {}

    // Defines the functions of scenario node index node on simNode.
    void Define(int node, sim::SimNode& simNode, const scenario::NodeSetup& setup);

    // Set once callbacks nested deeper than kMaxNesting: the innermost callback's calls
    // and hooks were left out, the run was asked to stop, and this says where.
    const std::optional<std::string>& NestingProblem() const { return nestingProblem_; }

  private:
    void RunCalls(int node, sim::SimNode& simNode, const std::vector<scenario::ScriptCall>& calls);

    sim::SimHost& host_;
    ScriptCaller& caller_;
    output::TraceListener& trace_;
    const StateCauses& causes_;
    ScriptCallbackHooks* hooks_;
    int depth_ = 0;
    std::optional<std::string> nestingProblem_;
};

}  // namespace kavrel::runner
