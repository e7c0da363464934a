// The function numbers of ModelInfo::buildFunctionCommand that the device sends
// on its own account; the service objects build the rest.
#pragma once

namespace devicefunction {

const int kRealTimeStatus = 5;
const int kInitialise = 7;
const int kClearBuffer = 8;
const int kTally = 12;

} // namespace devicefunction
