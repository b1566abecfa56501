/*
 * Moving the remembered votes of URNA!.VOT along when the tools renumber:
 * reclaim moves each question's slot to its new number, prune drops the
 * rows of the voter records it removes. A pure function over the file's
 * bytes; the tools write the result as a change of the journal.
 */
#ifndef URNA_BOOTH_TOOLS_VOTE_ROWS_H
#define URNA_BOOTH_TOOLS_VOTE_ROWS_H

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

namespace booth::tools {

// URNA!.VOT with its rows and slots moved: new row i is old row
// `rows[i]` (all rows as they are when `rows` is null), and old slot k goes
// to slot `slots[k]` (-1: dropped; all slots as they are when `slots` is
// null). A row or slot beyond the old file is empty; a torn last row is
// dropped.
std::vector<uint8_t> remap_vote_rows(std::span<const uint8_t> votes, const std::vector<long> *rows,
                                     const std::vector<long> *slots);

// URNA!.VOT with each remembered answer that is not its question's (a
// reclaim cut short between its renames and the move of the slots) moved
// to the question it names, by identity and creation time, where that
// slot is free, and cleared when it names no question in `questions`.
std::vector<uint8_t> rehome_vote_slots(std::span<const uint8_t> questions, std::span<const uint8_t> votes);

// What is wrong with URNA!.VOT beside the other two files: a remembered
// answer in a row beyond the voter file or of another name than its voter
// record, for a question that is not (or no longer) at its number, beyond
// the question's answers, or without its voter's flag; a torn last row.
// `repaired` receives the file with those slots cleared and the tail cut.
struct VoteRowsCheck {
    std::vector<std::string> problems;
    std::vector<uint8_t> repaired;
};
VoteRowsCheck check_vote_rows(std::span<const uint8_t> questions, std::span<const uint8_t> voters,
                              std::span<const uint8_t> votes);

}  // namespace booth::tools

#endif
