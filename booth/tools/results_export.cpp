/*
 * Rendering the results for use outside the door. Plain text and ANSI draw
 * the booth's own results table row for row (the same columns, rules, bars
 * and colours, and the screen's 80 columns: a longer line goes on in the
 * next row), so that a bulletin looks like the booth's screen; CSV
 * and JSON give one record per answer for scripts; HTML is one page with
 * its style inside and the bars drawn by CSS widths, without scripts.
 * Texts from the file are CP437; everything but the raw text and ANSI forms
 * is UTF-8, and every text is escaped for the form it goes into.
 */
#include "tools/results_export.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string_view>

#include "portico.h"

namespace booth::tools {
namespace {

constexpr int SCREEN_COLUMNS = 80;
constexpr uint8_t RULE_GRAPHIC = 0xC4;
constexpr uint8_t BAR_GRAPHIC = 0xDC;

constexpr const char *HEADER_TEXT = "Response                        Votes  Percent  Graph";
constexpr const char *TOTAL_INDENT = "                         ";
constexpr const char *NO_QUESTIONS = "There are no questions.";
constexpr const char *DELETED_MARK = " (deleted)";
// The page lists its questions with links when it has more than this many.
constexpr size_t HTML_INDEX_FROM = 10;

// Builds the text and ANSI forms line by line: colours become SGR
// sequences (ANSI only), line-drawing characters are the PC's or their
// plain stand-ins, and the PC character set is kept or turned into UTF-8.
class Painter {
  public:
    // `ansi` for the bulletin form (colours, PC line drawing, CR LF line
    // ends, the screen's trailing blanks); otherwise plain text with plain
    // line ends and no blanks at a line's end.
    Painter(bool ansi, bool utf8) : ansi_(ansi), utf8_(utf8) {}

    // Switches to a PC attribute (ANSI only; plain text has no colours).
    void colour(int attribute) {
        if (!ansi_ || attribute == current_) return;
        current_ = attribute;
        char sequence[OD_ANSI_ATTRIB_MAX];
        od_ansi_attrib(attribute, sequence, sizeof sequence);
        out_ += sequence;
    }

    // Text in the PC character set; controls (only a damaged file has
    // them) are shown as "?" so that they cannot act on a terminal.
    void text(const char *cp437) {
        for (const char *p = cp437; *p != '\0'; p++) {
            uint8_t byte = static_cast<uint8_t>(*p);
            put(byte < 0x20 || byte == 0x7F ? '?' : byte);
        }
    }

    // `count` line-drawing characters: `graphic` with ANSI, else `plain`.
    void repeat(uint8_t graphic, char plain, unsigned count) {
        for (unsigned i = 0; i < count; i++) put(ansi_ ? graphic : static_cast<uint8_t>(plain));
    }

    void end_line() {
        if (ansi_) {
            out_ += "\r\n";
        } else {
            while (out_.size() > line_start_ && out_.back() == ' ') out_.pop_back();
            out_ += "\n";
        }
        line_start_ = out_.size();
        column_ = 0;
    }

    // The output, with the colours reset at its end.
    std::string finish() {
        if (ansi_ && current_ != -1) out_ += "\x1B[0m";
        return out_;
    }

  private:
    // One character. As on the booth's 80-column screen, the character in
    // the last column moves the cursor to the next row at once, so a line
    // goes on in the next row and a line of exactly 80 is followed by an
    // empty one.
    void put(uint8_t byte) {
        if (!utf8_ || byte < 0x80) {
            out_ += static_cast<char>(byte);
        } else {
            char encoded[4];
            out_.append(encoded, od_cp437_to_utf8(byte, encoded));
        }
        if (++column_ == SCREEN_COLUMNS) end_line();
    }

    bool ansi_;
    bool utf8_;
    int current_ = -1;
    int column_ = 0;
    size_t line_start_ = 0;
    std::string out_;
};

// UTF-8 text in another character set, by iconv: characters the set lacks
// become their nearest (transliterated) or "?". Each character is converted
// on its own and stays one column in a set of one byte a character: a
// stand-in of several letters (" 1/2 " for the half, "ss") would push the
// rest of the row out of its columns, so it becomes "?" too.
std::string in_charset(const std::string &utf8, const std::string &charset) {
    iconv_t convert = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return utf8;
    bool one_byte = MB_CUR_MAX == 1;
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        size_t length = 1;
        while (at + length < utf8.size() && (static_cast<uint8_t>(utf8[at + length]) & 0xC0) == 0x80)
            length++;
        if (static_cast<uint8_t>(utf8[at]) < 0x80) {
            out += utf8[at];
            at += length;
            continue;
        }
        char buffer[32];
        char *in = const_cast<char *>(utf8.data() + at);
        size_t in_left = length;
        char *put = buffer;
        size_t room = sizeof buffer;
        iconv(convert, nullptr, nullptr, nullptr, nullptr);
        bool done = iconv(convert, &in, &in_left, &put, &room) != static_cast<size_t>(-1) &&
                    iconv(convert, nullptr, nullptr, &put, &room) != static_cast<size_t>(-1);
        size_t got = static_cast<size_t>(put - buffer);
        if (done && got > 0 && (got == 1 || !one_byte))
            out.append(buffer, got);
        else
            out += '?';
        at += length;
    }
    iconv_close(convert);
    return out;
}

// The creation time as the screen shows it, without ctime's line feed.
std::string shown_time(int32_t created) {
    char text[CREATION_TEXT_SIZE];
    creation_text(created, text, sizeof text);
    size_t length = strcspn(text, "\n");
    return std::string(text, length);
}

// The creation time in ISO 8601, UTC.
std::string iso_time(int32_t created) { return time_text(created, "%Y-%m-%dT%H:%M:%SZ", true); }

// Tenths of a percent as "66.7".
std::string tenths_text(unsigned tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// A text with its controls made harmless, for the table's fixed columns.
std::string plain_cp437(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        uint8_t byte = static_cast<uint8_t>(*p);
        out += byte < 0x20 || byte == 0x7F ? '?' : *p;
    }
    return out;
}

// One question's table, as the booth's results screen draws it.
void paint_question(Painter *paint, const ResultsEntry &entry) {
    const tQuestionRecord &q = entry.question;
    QuestionResults results = compute_results(q);
    paint->colour(COLOUR_QUESTION);
    paint->text(q.szQuestion);
    if (entry.closed) paint->text(CLOSED_MARK);
    if (q.bDeleted) paint->text(DELETED_MARK);
    paint->end_line();
    paint->colour(COLOUR_NOTE);
    paint->text("Question created by ");
    paint->text(q.szCreatorName);
    paint->text(" on ");
    paint->text(shown_time(q.lCreationTime).c_str());
    paint->end_line();
    if (entry.closes != 0) {
        paint->text(entry.closed ? CLOSED_ON : CLOSES_ON);
        paint->text(" ");
        paint->text(shown_time(entry.closes).c_str());
        paint->end_line();
    }
    paint->end_line();
    paint->colour(COLOUR_KEY);
    paint->text(HEADER_TEXT);
    paint->end_line();
    paint->colour(COLOUR_TEXT);
    paint->repeat(RULE_GRAPHIC, '-', RULE_COLUMNS);
    paint->end_line();
    for (int i = 0; i < results.answers; i++) {
        const AnswerResult &row = results.rows[i];
        char line[128];
        snprintf(line, sizeof line, "%-30.30s  %-5u  %3u%%     ", plain_cp437(q.aszAnswer[i]).c_str(),
                 row.votes, row.percent);
        paint->colour(COLOUR_TEXT);
        paint->text(line);
        paint->colour(COLOUR_PROMPT);
        paint->repeat(BAR_GRAPHIC, '=', row.bar);
        paint->end_line();
    }
    paint->colour(COLOUR_TEXT);
    paint->repeat(RULE_GRAPHIC, '-', RULE_COLUMNS);
    paint->end_line();
    paint->text((std::string(TOTAL_INDENT) + "TOTAL: " + std::to_string(results.total)).c_str());
    paint->end_line();
    paint->end_line();
}

// The text and ANSI forms.
std::string render_screen(const std::vector<ResultsEntry> &entries, const ResultsOptions &options) {
    Painter paint(options.format == ResultsFormat::Ansi, options.utf8);
    if (entries.empty()) {
        paint.text(NO_QUESTIONS);
        paint.end_line();
    }
    for (const ResultsEntry &entry : entries) paint_question(&paint, entry);
    if (options.format == ResultsFormat::Text && options.utf8 && !options.charset.empty())
        return in_charset(paint.finish(), options.charset);
    return paint.finish();
}

// A text as a JSON string literal.
std::string json_string(const char *cp437) {
    std::string out = "\"";
    for (char c : cp437_to_utf8(cp437)) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One answer as a JSON object on one line.
std::string json_answer(const ResultsEntry &entry, const QuestionResults &results, int i) {
    const tQuestionRecord &q = entry.question;
    const AnswerResult &row = results.rows[i];
    std::string out = "{\"question_number\": " + std::to_string(entry.record + 1);
    out += ", \"record\": " + std::to_string(entry.record);
    out += ", \"question\": " + json_string(q.szQuestion);
    out += ", \"answer_number\": " + std::to_string(i + 1);
    out += ", \"answer\": " + json_string(q.aszAnswer[i]);
    out += ", \"votes\": " + std::to_string(row.votes);
    out += ", \"percent\": " + std::to_string(row.percent);
    out += ", \"share\": " + tenths_text(row.tenths);
    out += ", \"bar\": " + std::to_string(row.bar);
    out += ", \"total\": " + std::to_string(results.total);
    out += ", \"answers\": " + std::to_string(results.answers);
    out += ", \"creator\": " + json_string(q.szCreatorName);
    out += ", \"created\": " + std::to_string(q.lCreationTime);
    out += ", \"created_utc\": \"" + iso_time(q.lCreationTime) + "\"";
    out += std::string(", \"can_add_answers\": ") + (q.bCanAddAnswers ? "true" : "false");
    out += std::string(", \"deleted\": ") + (q.bDeleted ? "true" : "false");
    out += ", \"closes\": " + (entry.closes ? std::to_string(entry.closes) : std::string("null"));
    out += ", \"closes_utc\": " + (entry.closes ? "\"" + iso_time(entry.closes) + "\"" : std::string("null"));
    out += std::string(", \"closed\": ") + (entry.closed ? "true" : "false") + "}";
    return out;
}

// The JSON form: an array with one object per answer.
std::string render_json(const std::vector<ResultsEntry> &entries) {
    std::string out = "[";
    bool first = true;
    for (const ResultsEntry &entry : entries) {
        QuestionResults results = compute_results(entry.question);
        for (int i = 0; i < results.answers; i++) {
            out += first ? "\n  " : ",\n  ";
            out += json_answer(entry, results, i);
            first = false;
        }
    }
    return out + (first ? "]\n" : "\n]\n");
}

// One CSV field, quoted when it must be (RFC 4180). A text a spreadsheet
// would take for a formula (a leading =, +, -, @, tab or CR) gets a
// leading ' so that it stays text there; the other forms keep it exact.
std::string csv_field(const std::string &raw) {
    std::string text = raw;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                 (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

constexpr const char *CSV_HEADER =
    "question_number,record,question,answer_number,answer,votes,percent,bar,total,answers,creator,created,"
    "created_utc,can_add_answers,deleted,share,closes,closes_utc,closed\r\n";

// The CSV form: a header, then one line per answer.
std::string render_csv(const std::vector<ResultsEntry> &entries) {
    std::string out = CSV_HEADER;
    for (const ResultsEntry &entry : entries) {
        const tQuestionRecord &q = entry.question;
        QuestionResults results = compute_results(q);
        for (int i = 0; i < results.answers; i++) {
            const AnswerResult &row = results.rows[i];
            const std::string fields[] = {std::to_string(entry.record + 1),
                                          std::to_string(entry.record),
                                          csv_field(cp437_to_utf8(q.szQuestion)),
                                          std::to_string(i + 1),
                                          csv_field(cp437_to_utf8(q.aszAnswer[i])),
                                          std::to_string(row.votes),
                                          std::to_string(row.percent),
                                          std::to_string(row.bar),
                                          std::to_string(results.total),
                                          std::to_string(results.answers),
                                          csv_field(cp437_to_utf8(q.szCreatorName)),
                                          std::to_string(q.lCreationTime),
                                          iso_time(q.lCreationTime),
                                          q.bCanAddAnswers ? "1" : "0",
                                          q.bDeleted ? "1" : "0",
                                          tenths_text(row.tenths),
                                          entry.closes ? std::to_string(entry.closes) : "",
                                          entry.closes ? iso_time(entry.closes) : "",
                                          entry.closed ? "1" : "0"};
            bool first = true;
            for (const std::string &field : fields) {
                if (!first) out += ',';
                out += field;
                first = false;
            }
            out += "\r\n";
        }
    }
    return out;
}

// A text for HTML: UTF-8 with the markup characters as entities.
std::string html_text(const char *cp437) {
    std::string out;
    for (char c : cp437_to_utf8(cp437)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The page's style. Light or dark by the reader's preference, every text
// at least 4.5:1 against its background; the table takes the width it has
// (no sideways scrolling on a phone: answers wrap, the bar column shrinks)
// and the bars are shares of their column, 31 steps to the full width.
constexpr const char *HTML_STYLE =
    "<style>\n"
    ":root { color-scheme: light dark; --bg: #ffffff; --text: #1f1f1f; --muted: #4d4d4d;"
    " --question: #a01010; --table: #145214; --head: #0b3d0b; --rule: #2e7d32; --bar: #2e7d32;"
    " --closed: #7a4a00; --link: #0645ad; }\n"
    "@media (prefers-color-scheme: dark) {\n"
    "  :root { --bg: #101010; --text: #e6e6e6; --muted: #b8b8b8; --question: #ff7b72;"
    " --table: #7ee07e; --head: #a8f0a8; --rule: #3fa03f; --bar: #f0f0f0; --closed: #ffd27a;"
    " --link: #8ab4f8; }\n"
    "}\n"
    "* { box-sizing: border-box; }\n"
    "body { background: var(--bg); color: var(--text); margin: 0; padding: 1rem;"
    " font-family: \"DejaVu Sans Mono\", Consolas, monospace; line-height: 1.4; }\n"
    "main { max-width: 52rem; margin: 0 auto; }\n"
    "h1 { font-size: 1.4rem; margin: 0 0 0.25rem 0; overflow-wrap: anywhere; }\n"
    "p.updated { color: var(--muted); margin: 0 0 1.5rem 0; }\n"
    "nav ol { padding-left: 2.5em; margin: 0 0 2rem 0; }\n"
    "nav a { color: var(--link); overflow-wrap: anywhere; }\n"
    "section { margin: 0 0 2rem 0; }\n"
    "h2 { color: var(--question); font-size: 1rem; margin: 0; overflow-wrap: anywhere; }\n"
    "p.created, p.closes, p.deleted { color: var(--muted); margin: 0; overflow-wrap: anywhere; }\n"
    "span.closed, p.closes, p.deleted { color: var(--closed); }\n"
    "table { border-collapse: collapse; color: var(--table); width: 100%; table-layout: fixed;"
    " margin-top: 0.75rem; }\n"
    "th { color: var(--head); text-align: left; font-weight: normal; border-bottom: 1px solid var(--rule);"
    " padding: 0 0.5ch 0 0; }\n"
    "td { padding: 0.1rem 0.5ch 0.1rem 0; vertical-align: middle; overflow-wrap: anywhere; }\n"
    "th.answer { width: 40%; } th.votes { width: 7ch; } th.percent { width: 12ch; }\n"
    "td.votes, td.percent, th.votes, th.percent { text-align: right; }\n"
    "td.percent small { font-size: 0.85em; }\n"
    "span.bar { display: block; height: 0.8em; background: var(--bar); }\n"
    "tfoot td { border-top: 1px solid var(--rule); }\n"
    "@media (max-width: 30rem) {\n"
    "  body { padding: 0.5rem; font-size: 0.9rem; }\n"
    "  th.answer { width: 38%; } th.votes { width: 6ch; } th.percent { width: 10ch; }\n"
    "}\n"
    "</style>\n";

// Tenths of a percent of the bar column, for a bar of `bar` characters.
std::string bar_share(unsigned bar) {
    unsigned thousandths = bar * 100000 / BAR_COLUMNS;  // of a percent
    char text[32];
    snprintf(text, sizeof text, "%u.%03u%%", thousandths / 1000, thousandths % 1000);
    return text;
}

// A time as the screen shows it with its time zone after it, for a page
// read far from the BBS: "Tue Nov 14 22:13:20 2023 CET".
std::string zoned_time(int32_t when) {
    std::string zone = time_text(when, "%Z");
    return zone.empty() ? shown_time(when) : shown_time(when) + " " + zone;
}

// One question as a section with its table.
std::string html_question(const ResultsEntry &entry) {
    const tQuestionRecord &q = entry.question;
    QuestionResults results = compute_results(q);
    std::string number = std::to_string(entry.record + 1);
    std::string out = "<section class=\"question" + std::string(q.bDeleted ? " deleted" : "") + "\" id=\"q" +
                      number + "\" data-question=\"" + number + "\">\n";
    out += "<h2>" + html_text(q.szQuestion) +
           (entry.closed ? std::string(" <span class=\"closed\">") + (CLOSED_MARK + 1) + "</span>" : "") +
           "</h2>\n";
    out += "<p class=\"created\">Question created by " + html_text(q.szCreatorName) + " on " +
           html_text(zoned_time(q.lCreationTime).c_str()) + "</p>\n";
    if (entry.closes != 0)
        out += std::string("<p class=\"closes\">") + (entry.closed ? CLOSED_ON : CLOSES_ON) + " " +
               html_text(zoned_time(entry.closes).c_str()) + "</p>\n";
    if (q.bDeleted) out += "<p class=\"deleted\">This question has been deleted.</p>\n";
    out +=
        "<table>\n<thead><tr><th class=\"answer\">Response</th><th class=\"votes\">Votes</th>"
        "<th class=\"percent\">Percent</th><th class=\"graph\">Graph</th></tr></thead>\n<tbody>\n";
    for (int i = 0; i < results.answers; i++) {
        const AnswerResult &row = results.rows[i];
        std::string bar = std::to_string(row.bar);
        out += "<tr><td class=\"answer\">" + html_text(q.aszAnswer[i]) + "</td><td class=\"votes\">" +
               std::to_string(row.votes) + "</td><td class=\"percent\">" + std::to_string(row.percent) +
               "% <small>(" + tenths_text(row.tenths) + ")</small></td><td class=\"graph\">";
        if (row.bar > 0)
            out += "<span class=\"bar\" data-bar=\"" + bar + "\" style=\"width: " + bar_share(row.bar) +
                   "\"></span>";
        out += "</td></tr>\n";
    }
    out += "</tbody>\n<tfoot><tr><td class=\"answer\">TOTAL</td><td class=\"votes\">" +
           std::to_string(results.total) + "</td><td></td><td></td></tr></tfoot>\n</table>\n</section>\n";
    return out;
}

// The page's name: the BBS's, from door.cfg's SystemName, when there is one.
std::string page_title(const ResultsOptions &options) {
    if (options.system_name.empty()) return "Urna! results";
    return html_text(options.system_name.c_str()) + ": Urna! results";
}

// When the page was made, with the time zone: "2027-01-03 14:05 UTC (+0000)".
std::string updated_text(int64_t now) {
    std::string text = time_text(now, "%Y-%m-%d %H:%M %Z (UTC%z)");
    return text.empty() ? "?" : text;
}

// The list of questions with links, for a page of more than ten.
std::string html_index(const std::vector<ResultsEntry> &entries) {
    std::string out = "<nav aria-label=\"Questions\">\n<ol>\n";
    for (const ResultsEntry &entry : entries) {
        std::string number = std::to_string(entry.record + 1);
        out += "<li value=\"" + number + "\"><a href=\"#q" + number + "\">" +
               html_text(entry.question.szQuestion) + "</a>" + (entry.closed ? CLOSED_MARK : "") + "</li>\n";
    }
    return out + "</ol>\n</nav>\n";
}

// The HTML form: one page, its style inside, no scripts.
std::string render_html(const std::vector<ResultsEntry> &entries, const ResultsOptions &options) {
    std::string title = page_title(options);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" +
        title + "</title>\n" + HTML_STYLE + "</head>\n<body>\n<main>\n<h1>" + title + "</h1>\n";
    out += "<p class=\"updated\">Updated " + html_text(updated_text(options.now).c_str()) + "</p>\n";
    if (entries.size() > HTML_INDEX_FROM) out += html_index(entries);
    if (entries.empty()) out += std::string("<p>") + NO_QUESTIONS + "</p>\n";
    for (const ResultsEntry &entry : entries) out += html_question(entry);
    return out + "</main>\n</body>\n</html>\n";
}

}  // namespace

// CP437 to UTF-8, byte by byte.
std::string cp437_to_utf8(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        char encoded[4];
        out.append(encoded, od_cp437_to_utf8(static_cast<unsigned char>(*p), encoded));
    }
    return out;
}

// The output in the chosen form.
std::string render_results(const std::vector<ResultsEntry> &entries, const ResultsOptions &options) {
    switch (options.format) {
        case ResultsFormat::Text:
        case ResultsFormat::Ansi:
            return render_screen(entries, options);
        case ResultsFormat::Csv:
            return render_csv(entries);
        case ResultsFormat::Json:
            return render_json(entries);
        case ResultsFormat::Html:
            return render_html(entries, options);
    }
    return "";
}

// A format by its command-line name.
bool parse_results_format(const char *name, ResultsFormat *format) {
    static const struct {
        const char *name;
        ResultsFormat format;
    } FORMATS[] = {{"text", ResultsFormat::Text},
                   {"ansi", ResultsFormat::Ansi},
                   {"csv", ResultsFormat::Csv},
                   {"json", ResultsFormat::Json},
                   {"html", ResultsFormat::Html}};
    for (const auto &row : FORMATS)
        if (strcmp(row.name, name) == 0) {
            *format = row.format;
            return true;
        }
    return false;
}

}  // namespace booth::tools
