// A CAN message sink that does nothing: it stands in for a receiver removed while a frame
// is being delivered (and for a null sink), so that the bus's delivery loop calls every
// entry without testing it. Defined in a file of its own: where the loop could see its
// type, the compiler would test each call against it.
#pragma once

#include "host/tesk_can.h"

namespace kavrel::sim {

TeskOnCanMessage* IdleCanSink();

}  // namespace kavrel::sim
