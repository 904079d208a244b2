// Whether this machine is on any network at all: an interface other than
// the loopback that is up, running and has an address. Without one, no
// request can succeed however often it is tried, so the worker says so at
// once ("no-connection") instead of waiting out its retries.
#pragma once

namespace velmor {
namespace worker {

bool machineHasNetwork();

} // namespace worker
} // namespace velmor
