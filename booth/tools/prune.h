/*
 * Pruning the voter file: the records that hold no vote on any question
 * still in the question file are dropped, so that new callers find room
 * again in a file that reached its 30000 records. A caller whose record
 * goes simply gets a fresh one on the next visit, with nothing lost. The
 * plan is a pure function over the voter file's bytes; the command
 * (prune.cpp) takes the presence lock alone and the files' locks, keeps
 * the old voter file as URNA!.USR.bak and writes the new one in place.
 */
#ifndef URNA_BOOTH_TOOLS_PRUNE_H
#define URNA_BOOTH_TOOLS_PRUNE_H

#include <stdint.h>

#include <span>
#include <vector>

namespace booth::tools {

struct PrunePlan {
    long kept = 0;
    long removed = 0;
    std::vector<uint8_t> voters;  // the new voter file: the kept records, as they were
    std::vector<long> kept_rows;  // per new record: its old number
};

// The voter file of whole records without those whose flags are all clear
// for the question records 0 to `questions` - 1 (deleted questions count:
// undelete brings their votes back). A flag for a record that does not
// exist is no vote.
PrunePlan plan_prune(std::span<const uint8_t> voters, long questions);

}  // namespace booth::tools

#endif
