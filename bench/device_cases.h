// The simulated device's own costs, each beside its floor, for the ratio table of ovs_bench.
#pragma once

namespace bench {

// Names start with "device": they are timed by the wall clock, per operation of any thread.
void RegisterDeviceCases();

}  // namespace bench
