// A live run cannot start: a port that cannot be had, a CAN interface that is not there, a
// system without the support. kavrel-sim prints it and exits with 2.
#pragma once

#include <stdexcept>

namespace kavrel::live {

class LiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace kavrel::live
