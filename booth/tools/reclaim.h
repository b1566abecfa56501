/*
 * Reclaiming deleted questions: the new question file without them, the
 * new numbers of the others, and every voter record's flags moved to the
 * new numbers. The plan is a pure function over the two files' bytes; the
 * command (reclaim.cpp) takes the presence lock alone, writes the new files
 * beside the old ones and renames them into place.
 */
#ifndef URNA_BOOTH_TOOLS_RECLAIM_H
#define URNA_BOOTH_TOOLS_RECLAIM_H

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

#include "journal.h"

namespace booth::tools {

struct ReclaimPlan {
    std::vector<long> new_number;  // per old record: its new number, or -1 when removed
    int removed = 0;
    std::vector<uint8_t> questions;  // the new question file
    std::vector<uint8_t> voters;     // the new voter file
};

// The reclaim of whole files (no torn tails). A record is removed when its
// deleted flag is set; every other record, damaged or not, keeps its bytes.
// A voter's flag moves with its question; flags of removed questions and
// of question records that do not exist are dropped; all other bytes of a
// voter record stay as they are.
ReclaimPlan plan_reclaim(std::span<const uint8_t> questions, std::span<const uint8_t> voters);

// The marker a reclaim writes once its new files are complete, before it
// renames the first of them into place.
constexpr const char *RECLAIM_MARKER = "URNA!.RCL";

// A line about the files an interrupted reclaim left behind, or "".
std::string unfinished_reclaim_note();

enum class ReclaimState { None, Finished, Stuck };

// For a door or a tool that holds the presence lock (so no reclaim runs):
// finishes the reclaim its marker says was interrupted, renaming the new
// files it names into place. Stuck, with the reason, when the files are not
// the ones the marker names; None without a marker. Prints nothing.
ReclaimState finish_recorded_reclaim(std::string *why);

// For a tool about to change the files, with the presence lock held:
// finishes a marked reclaim, or removes the .new files of one that never
// put anything in place; says what it did. False after a message.
bool settle_unfinished_reclaim(const char *tool);

// For a tool about to change the files in place beside running doors
// (delete, undelete, check --repair), which holds no presence lock and so
// may not finish a reclaim itself: true, after a message, when a reclaim's
// marker is there. The renames still to come would put the reclaim's new
// files over whatever the tool changed now, and the change would be lost.
bool refuse_beside_unfinished_reclaim(const char *tool);

// For a tool that replaces both files whole by rename (reclaim, prune),
// with the presence lock held: opens both files into `change` (a file that
// does not exist is left out), the journal finished and emptied, and an
// interrupted reclaim finished. False after a message.
bool open_for_replacing(Change *change, const char *tool);

}  // namespace booth::tools

#endif
