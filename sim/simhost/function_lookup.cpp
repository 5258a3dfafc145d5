/*
 * Checks a lookup request, passes it to the node's own function search and hands the result out;
 * *function is written only on success.
 */
#include "sim/simhost/function_lookup.h"

#include "sim/simhost/host_options.h"
#include "sim/simhost/sim_node.h"

namespace kavrel::sim {

std::int32_t FunctionLookup::Find(TeskScriptFunction** function, TeskNode* node, const char* name,
                                  const char* parameters, char returnType) {
    // The cast yields null for a null node as well as for a foreign type, so one test covers both.
    auto* simNode = dynamic_cast<SimNode*>(node);
    if (function == nullptr || simNode == nullptr || name == nullptr || parameters == nullptr) {
        return kHostInvalidArgument;
    }
    ScriptFunction* found = simNode->AcquireFunction(name, parameters, returnType);
    if (found == nullptr) {
        return kHostNotFound;
    }
    *function = found;
    return kHostOk;
}

}  // namespace kavrel::sim
