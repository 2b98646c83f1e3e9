#pragma once
// Runs one lookup on a worker thread of its own and waits for it a bounded
// time. The worker owns a shared record with its own input and result; a
// worker that outlives the wait is abandoned: what it finds is dropped and
// reaches no later call. While kMaxAbandonedLookups abandoned workers still
// run, a new lookup answers empty at once.
#include <chrono>
#include <string>

namespace fnk::tools {

constexpr std::chrono::milliseconds kLookupWait{200};
constexpr int kMaxAbandonedLookups = 16;

using LookupFunction = std::string (*)(const std::string&);

// The lookup's result, or empty when it did not end within the wait, when
// too many workers are abandoned or when no thread could be started.
std::string RunBoundedLookup(LookupFunction lookup, const std::string& input);

// Abandoned workers that have not ended yet.
int AbandonedLookups();

}  // namespace fnk::tools
