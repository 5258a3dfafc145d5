// Script callbacks that the caller of a session adds to the nodes' scripts (the Python
// package's callbacks). They are defined on the node like the scenario's callbacks, so the
// module looks them up and calls them through the host's script functions with its own
// arguments; a defined callback replaces the module's default reaction in either case.
#pragma once

#include "sim/scenario/script_functions.h"
#include "sim/simhost/script_function.h"

namespace kavrel::runner {

class ScriptCallbackHooks {
  public:
    // Whether the node's script (scenario node index) defines callback on top of the
    // scenario's. Asked once per node and callback while the session opens, before the
    // module sees the nodes.
    virtual bool Defines(int node, scenario::Callback callback) const = 0;
    // The module called a callback of the node's script: one the scenario or Defines
    // defines, or Nm_StateChangeNotification, which every node's script defines (so that it
    // may be hooked at any time); after the scenario's calls for it. args are the module's
    // arguments in declaration order; arrays point into the module's buffers, and those of
    // Nm_PreSendInd (length by reference, data) may be written. Runs in the node's
    // context, inside the module's operation: it must not throw.
    virtual void Called(int node, scenario::Callback callback, const sim::ScriptArgs& args) = 0;

  protected:
    ~ScriptCallbackHooks() = default;
};

}  // namespace kavrel::runner
