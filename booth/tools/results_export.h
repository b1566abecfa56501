/*
 * The results of the question file out of the door: the same table the
 * booth's results screen draws, for every question at once, as plain text,
 * ANSI with the booth's colours, CSV, JSON or an HTML page. The numbers come
 * from compute_results, the function the booth's screen uses. These are
 * pure functions from records to bytes; reading the file and writing the
 * output is the results command's business (results_command.cpp).
 */
#ifndef URNA_BOOTH_TOOLS_RESULTS_EXPORT_H
#define URNA_BOOTH_TOOLS_RESULTS_EXPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "booth.h"

namespace booth::tools {

enum class ResultsFormat { Text, Ansi, Csv, Json, Html };

// One question to show, with its record number in the question file.
struct ResultsEntry {
    int record;
    tQuestionRecord question;
    int32_t closes = 0;   // when voting ends (calendar time), 0: never
    bool closed = false;  // voting has ended
};

struct ResultsOptions {
    ResultsFormat format = ResultsFormat::Text;
    bool utf8 = false;  // text and ansi: UTF-8 instead of CP437 bytes
    // Text only: the character set to write in when it is neither UTF-8 nor
    // the PC's (the locale's, as nl_langinfo names it), characters it lacks
    // written as their nearest or "?"; empty for `utf8` or CP437 alone.
    std::string charset = "";
    // HTML: the BBS's name (door.cfg's SystemName, in the PC character set)
    // for the title, and the time the page is made, for its "Updated" line.
    std::string system_name = "";
    int64_t now = 0;
};

// The whole output for `entries`, in file order.
std::string render_results(const std::vector<ResultsEntry> &entries, const ResultsOptions &options);

// A CP437 text as UTF-8, every byte by the glyph the PC draws for it.
std::string cp437_to_utf8(const char *text);

// The format named on the command line; false for an unknown name.
bool parse_results_format(const char *name, ResultsFormat *format);

}  // namespace booth::tools

#endif
