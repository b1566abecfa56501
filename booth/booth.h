/*
 * The voting booth: its two record types, its settings and counters, and
 * its operations. The records are kept in memory as these structs and are
 * converted to and from their on-disk bytes field by field (little-endian,
 * fixed offsets) by the encode/decode functions; a struct is never written
 * to disk as it lies in memory.
 *
 * Besides the screens, this header declares the booth's file transactions
 * (record a vote, append a question, mark one deleted, list the questions)
 * as functions without any screen output, so that the screens, the tests,
 * the stress workers and the benchmarks all change the shared files through
 * the same code. It does not declare the door layer; that is portico.h.
 */
#ifndef URNA_BOOTH_H
#define URNA_BOOTH_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <array>
#include <span>
#include <string>
#include <vector>

constexpr int QUESTION_RECORD_SIZE = 612;
constexpr int USER_RECORD_SIZE = 236;
constexpr int MAX_QUESTIONS = 200;
constexpr int MAX_ANSWERS = 15;
constexpr int MAX_USERS = 30000;
constexpr int QUESTION_TEXT_SIZE = 71;
constexpr int ANSWER_TEXT_SIZE = 31;
constexpr int NAME_TEXT_SIZE = 36;
constexpr uint16_t MAX_COUNT = 65535;
// The exit code of the menu's Hangup (H, then Y): apart from Exit's 0, so
// that a BBS whose line the door cannot drop itself (a pty, standard I/O)
// knows to hang up; above the door layer's own errorlevels 1 to 6.
constexpr int EXIT_CALLER_HUNG_UP = 7;
// How long ExculsiveFileOpen keeps trying a file another node holds.
constexpr double RETRY_SECONDS = 20.0;

// Exit code of a start that failed (no drop file, no serial port, no
// memory): apart from the door's errorlevels 0 to 6 and the command line's
// 64, so that a BBS never takes a door that did not run for a normal exit.
constexpr uint8_t EXIT_START_FAILED = 69;

// The booth's colours (PC text attributes), the same on the screens and in
// the ANSI bulletin of `urna results`; the screens' colour phrases
// ("`dark green`") name the same five.
constexpr int COLOUR_TEXT = 0x02;      // dark green: menu lines, the results table
constexpr int COLOUR_KEY = 0x0A;       // bright green: menu keys, headings
constexpr int COLOUR_PROMPT = 0x0F;    // bright white: prompts, the results bars
constexpr int COLOUR_QUESTION = 0x0C;  // bright red: a question, the title
constexpr int COLOUR_NOTE = 0x04;      // dark red: the title's rules and notice, who asked when

constexpr const char *QUESTION_FILE = "URNA!.QST";
constexpr const char *USER_FILE = "URNA!.USR";
// When questions close, beside the two files above (see closing.cpp).
constexpr const char *CLOSE_FILE = "URNA!.CLS";
// Each running door's watch socket: this and the node number (URNA!.W1).
constexpr const char *WATCH_SOCKET_PREFIX = "URNA!.W";
// Byte offsets of the question record's fields.
constexpr int Q_QUESTION = 0;
constexpr int Q_ANSWERS = 71;
constexpr int Q_TOTAL_ANSWERS = 536;
constexpr int Q_VOTES = 538;
constexpr int Q_TOTAL_VOTES = 568;
constexpr int Q_CAN_ADD = 570;
constexpr int Q_DELETED = 571;
constexpr int Q_CREATOR = 572;
constexpr int Q_CREATED = 608;
static_assert(Q_ANSWERS == Q_QUESTION + QUESTION_TEXT_SIZE);
static_assert(Q_ANSWERS + MAX_ANSWERS * ANSWER_TEXT_SIZE == Q_TOTAL_ANSWERS);
static_assert(Q_VOTES + MAX_ANSWERS * 2 == Q_TOTAL_VOTES);
static_assert(Q_CREATED + 4 == QUESTION_RECORD_SIZE);
// Where a voter record's flags begin, after the name.
constexpr int USER_FLAGS_OFFSET = NAME_TEXT_SIZE;
static_assert(USER_FLAGS_OFFSET + MAX_QUESTIONS == USER_RECORD_SIZE);

struct tQuestionRecord {
    char szQuestion[QUESTION_TEXT_SIZE];
    char aszAnswer[MAX_ANSWERS][ANSWER_TEXT_SIZE];
    int16_t nTotalAnswers;
    uint16_t auVotesForAnswer[MAX_ANSWERS];
    uint16_t uTotalVotes;
    char bCanAddAnswers;
    char bDeleted;
    char szCreatorName[NAME_TEXT_SIZE];
    int32_t lCreationTime;
};

struct tUserRecord {
    char szUserName[NAME_TEXT_SIZE];
    char bVotedOnQuestion[MAX_QUESTIONS];
};

// On-disk conversion. encode_* writes zeros in every byte that carries no
// meaning (string tails, answer and vote slots beyond nTotalAnswers).
// decode_* always yields NUL-terminated strings (a string that fills its
// field is cut at the field's last byte) and an answer count within 1..15;
// decode_question returns false when the stored count was outside that range,
// which marks the record as damaged.
void encode_question(const tQuestionRecord &record, std::span<uint8_t, QUESTION_RECORD_SIZE> bytes);
bool decode_question(std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes, tQuestionRecord *record);
void encode_user(const tUserRecord &record, std::span<uint8_t, USER_RECORD_SIZE> bytes);
void decode_user(std::span<const uint8_t, USER_RECORD_SIZE> bytes, tUserRecord *record);

// Settings and counters of the run.
extern int nViewResultsFrom;
extern char bAllowAdd;
extern int nQuestionsVotedOn;
extern int sysop;
// Security levels from door.cfg (-1: not set, today's rule holds).
extern int nVoteSecurity;
extern int nAddSecurity;
extern int nSysopSecurity;
// Whether the sysop's menu offers closing and reopening questions.
extern char bCloseInDoor;
// Whether the booth keeps which answer each caller chose (URNA!.VOT), and
// whether a caller may change a vote (needs bRememberVotes).
extern char bRememberVotes;
extern char bChangeVote;

// Voter file state.
extern int nCurrentUserNumber;
extern tUserRecord CurrentUserRecord;

FILE *ExculsiveFileOpen(const char *pszFileName, const char *pszMode);
int GetQuestion(int nQuestion, tQuestionRecord *pQuestionRecord);
int ReadOrAddCurrentUser();
int WriteCurrentUser();
int ChooseQuestion(int nFromWhichQuestions, const char *pszTitle, int *nLocation);
void VoteOnQuestion();
void ViewResults();
void DisplayQuestionResult(tQuestionRecord *pQuestionRecord);
void AddQuestion();
void DeleteQuestion();
// The sysop's "Close/Reopen Booth" command.
void CloseQuestion();
void WaitForEnter();
void CustomConfigFunction(char *pszKeyword, char *pszOptions);
void BeforeExitFunction();
// Installs the booth's hooks and names into od_control (start-up step 1).
void InstallBoothHooks();
// The sysop test: the caller's name equals the sysop's, byte for byte, or
// the caller's security level is at least SysopSecurity.
bool caller_is_sysop();
// The main menu loop; never returns.
[[noreturn]] void MainMenu();
// "urna --new": votes on each question the caller has not voted on, then
// leaves the door through od_exit.
// With `force`, the caller may neither skip a question nor stop.
void NewQuestionsScan(bool force);

namespace booth {

// --- Record files --------------------------------------------------------

// Whole records a file of `length` bytes holds (a cut-off tail not counted).
long whole_records(long length, int record_size);
// Reads record `index` of `record_size` bytes into `bytes`; false when no
// whole record is there.
bool read_record_at(FILE *file, long index, int record_size, uint8_t *bytes);
// Reads an open file from its start, at most `limit` bytes of it (a file
// past what the booth can hold is never read whole), with its whole length
// in `*length` when asked for; false with errno on a read error.
bool read_all(FILE *file, std::vector<uint8_t> *bytes, size_t limit = SIZE_MAX, long long *length = nullptr);

// Set by ReadOrAddCurrentUser when it failed because the caller is new and
// the voter file already holds its 30000 records.
extern bool voter_file_full;

// Why the last ExculsiveFileOpen failed; `file` is null after one that
// succeeded. `result` is an OD_OPEN_ code, `error` the system's errno.
struct OpenFailure {
    const char *file = nullptr;
    int result = 0;
    int error = 0;
};
extern OpenFailure last_open_failure;
// The file and the reason in words, as "URNA!.USR: permission denied".
void describe_open_failure(const OpenFailure &failure, char *text, size_t size);
// After the operation's own message: for a failed ExculsiveFileOpen that is
// not the booth's ordinary life (a missing file, a file another node holds),
// writes the file and the reason to the log with the door directory, and
// shows them too unless the name was merely not a regular file. Does nothing
// when the last open succeeded.
void report_open_failure();

// --- Who may do what ----------------------------------------------------

// Whether the caller may vote (VoteSecurity), and add questions or own
// answers (AddSecurity); the sysop always may.
bool may_vote();
bool may_add();

// --- Closing questions ---------------------------------------------------

constexpr int CLOSE_RECORD_SIZE = 12;

// One question's closing: the question by its identity and creation time,
// and when voting on it ends (calendar time; 0 = open again).
struct CloseEntry {
    uint32_t identity;
    int32_t created;
    int32_t closes;
};

struct CloseList {
    std::vector<CloseEntry> entries;
    // The entry for a question, or -1.
    int find(const tQuestionRecord &record) const;
    // When the question closes, 0 when it does not.
    int32_t closes_at(const tQuestionRecord &record) const;
    // Whether voting on it has ended by `now`.
    bool closed(const tQuestionRecord &record, time_t now) const;
};

// What names a question while it exists: its text and creator hashed.
uint32_t question_identity(const tQuestionRecord &record);
// The whole entries of a close file's bytes.
void decode_close_file(std::span<const uint8_t> bytes, CloseList *list);
// Reads URNA!.CLS under its lock (none is an empty list); false when it
// could not be read.
bool load_close_list(CloseList *list);

enum class CloseResult { Ok, NoSuchQuestion, Damaged, OpenFailed, WriteFailed };

// Sets when question record `nQuestion` closes (0: reopens it), as one
// change of the journal under the question file's lock and the close
// file's; `*record` receives the question.
CloseResult set_question_closing(int nQuestion, int32_t closes, tQuestionRecord *record);
// What the results show for a closed question and for its closing time.
constexpr const char *CLOSED_MARK = " (closed)";
constexpr const char *CLOSED_ON = "Voting closed on";
constexpr const char *CLOSES_ON = "Voting closes on";
// A time as "2027-01-05 12:00", local ("?" for one that cannot be shown).
std::string short_time(int32_t when);
// A time as strftime's `format` gives it, in local time or (`utc`) UTC;
// "" for a time the system cannot convert or a text beyond 63 bytes.
std::string time_text(int64_t when, const char *format, bool utc = false);

// --- Remembered votes ----------------------------------------------------

constexpr const char *VOTES_FILE = "URNA!.VOT";
// A slot: the question's identity and creation time, and the answer + 1.
constexpr int VOTE_SLOT_SIZE = 9;
// A row per voter record: the voter's name, then a slot per question record.
constexpr int VOTE_ROW_SIZE = NAME_TEXT_SIZE + MAX_QUESTIONS * VOTE_SLOT_SIZE;

class Change;

long long vote_slot_offset(int voter, int question);
// The answer a slot remembers for `record` as it is now, or -1.
int slot_answer(std::span<const uint8_t, VOTE_SLOT_SIZE> slot, const tQuestionRecord &record);
std::array<uint8_t, VOTE_SLOT_SIZE> encode_slot(const tQuestionRecord &record, int answer);
// Whether the 36 name bytes of a row are `name`'s.
bool row_is(std::span<const uint8_t> row_name, const char *name);
// The answer the current caller chose on record `nQuestion`, or -1 (none
// remembered, RememberVotes off, or no vote).
int remembered_answer(int nQuestion, const tQuestionRecord &record);
int remembered_answer_in(const Change &change, int nQuestion, const tQuestionRecord &record);
// Queues the caller's answer on `nQuestion` into a change holding URNA!.VOT.
void queue_remembered_vote(Change &change, int nQuestion, const tQuestionRecord &record, int answer);

// --- Question list -------------------------------------------------------

// The questions a picker offers, in record order.
struct QuestionList {
    int count = 0;
    char szQuestionName[MAX_QUESTIONS][QUESTION_TEXT_SIZE];
    int nQuestionNumber[MAX_QUESTIONS];
};

// Filter bits of ChooseQuestion.
constexpr int FROM_VOTED = 1;
constexpr int FROM_UNVOTED = 2;

// Builds the offered list from the bytes of a question file: whole records
// only, records from number 200 on ignored, deleted and damaged records left
// out, the rest kept by the caller's voted flag and the filter. A question
// closed by `now` (by `closes`, when given) is never offered for voting,
// and is offered for its results whether the caller voted on it or not.
void build_question_list(std::span<const uint8_t> file_bytes, int nFromWhichQuestions,
                         const tUserRecord &voter, QuestionList *list, const CloseList *closes = nullptr,
                         time_t now = 0);
// Reads the question file under one exclusive open and builds the list;
// false when the file could not be opened.
bool load_question_list(int nFromWhichQuestions, const tUserRecord &voter, QuestionList *list);

// --- Picker paging -------------------------------------------------------

constexpr int PAGE_SIZE = 17;

// The page start to show for a remembered location and a list of `count`.
int page_start_for(int location, int count);
// Label of position `position` on a page: '1'..'9', then 'A'..'H'.
char page_label(int position);
// Position on the page of an upper-case label key, or -1 for other keys.
int label_position(int key);
bool has_next_page(int page_start, int count);
bool has_previous_page(int page_start);

// What a key does on a picker page.
enum class PickAction { Ignore, Quit, Previous, Next, Choose };
struct PickResult {
    PickAction action;
    int list_position;  // for Choose
};
PickResult picker_key(int key, int page_start, int count);

// --- Voting --------------------------------------------------------------

enum class VoteResult {
    Ok,
    OpenFailed,
    ReadFailed,
    AnswersFull,
    WriteFailed,
    UserOpenFailed,
    UserWriteFailed,
    Closed,
    NotRemembered,
    AlreadyVoted
};

// The whole vote as one step: opens the question file and then the voter
// file exclusively (the journal's lock order, so nodes never deadlock), and
// only with both open re-reads record `nQuestion`, adds `szNewAnswer` as the
// next answer when `*nAnswer` is -1, counts the vote (counts stop at 65535
// rather than wrap) and sets the question's flag in the current caller's
// voter record (record nCurrentUserNumber): the two records are one change
// of the journal (journal.h), on the disk before the files are given up,
// all of it or none of it through a kill at any point or a power cut. A
// hang-up noticed while waiting for either file ends the door before
// anything is written. On Ok `*pQuestionRecord` holds the record as
// written, `*nAnswer` the answer voted for, and CurrentUserRecord the flag;
// on any failure nothing was counted and CurrentUserRecord is unchanged.
VoteResult record_vote(int nQuestion, int *nAnswer, const char *szNewAnswer,
                       tQuestionRecord *pQuestionRecord);

// Changes the current caller's vote on record `nQuestion` to `*nAnswer`
// (-1: the new answer `szNewAnswer`), as one change of the journal: the
// remembered answer's count down, the new one's up, the remembered answer
// replaced. NotRemembered when the booth does not know the caller's vote,
// Closed when the question has closed. On Ok `*pQuestionRecord` holds the
// record as written.
VoteResult change_vote(int nQuestion, int *nAnswer, const char *szNewAnswer,
                       tQuestionRecord *pQuestionRecord);

// The "change your vote" screen: the question again, the caller's choice,
// the change made; true when the vote was changed (`*pQuestionRecord` then
// holds the record as written), false after a quit or a message.
bool change_vote_screen(int nQuestion, tQuestionRecord *pQuestionRecord);

// The results screen of record `nQuestion` (-1: not known), marking the
// caller's remembered answer and offering C to change it where allowed.
void show_results(int nQuestion, tQuestionRecord *pQuestionRecord);

// Reads a typed answer number as atol does and returns it minus one, or -1
// when it is not an answer of a question with `nTotalAnswers` answers.
int answer_index(const char *szUserInput, int nTotalAnswers);

enum class VoteOutcome { Voted, Quit, Failed, Skipped };

// The question screen as the new-questions scan shows it: which new
// question of how many, and whether the caller may skip it (S) or stop (Q).
struct ScanPrompt {
    int position;  // from 1
    int count;
    bool force;  // neither S nor Q: the caller must answer
};

// Shows question `nQuestion`, takes the caller's vote, records it in both
// files and shows the results: one pass of the "Vote on a Topic" command
// after the picker, or of the new-questions scan with `scan`. Quit when the
// caller typed Q, Skipped for S (scan only); Failed after a message.
VoteOutcome vote_on_question(int nQuestion, const ScanPrompt *scan = nullptr);

// --- Results -------------------------------------------------------------

// Share of the votes in whole percent, rounded down, never above 100.
unsigned answer_percent(unsigned votes, unsigned total);
// Share of the votes in tenths of a percent, rounded half up, 0..1000.
unsigned answer_tenths(unsigned votes, unsigned total);
// Bar length for a percentage: 0..31 characters.
unsigned bar_length(unsigned percent);

constexpr unsigned BAR_COLUMNS = 31;
// A rule across the results table, in characters.
constexpr int RULE_COLUMNS = 79;
// Room for the creation time as ctime writes it (24 characters, a line
// feed and the NUL), with some to spare.
constexpr int CREATION_TEXT_SIZE = 32;

// One row of a question's results table.
struct AnswerResult {
    unsigned votes;
    unsigned percent;  // 0..100, rounded down
    unsigned bar;      // 0..31 characters
    unsigned tenths;   // the exact share in tenths of a percent, rounded to the nearest
};

// Everything the results table shows for one question, worked out once so
// that the booth's screen and the sysop's exports cannot differ.
struct QuestionResults {
    int answers;  // rows in use, 1..15
    AnswerResult rows[MAX_ANSWERS];
    unsigned total;
};

QuestionResults compute_results(const tQuestionRecord &record);
// The creation time as the results screen shows it: ctime's 24 characters
// followed by its line feed ("(unknown)\n" for a time that cannot be shown).
void creation_text(int32_t created, char *text, size_t size);

// --- Texts from the files on the screens ----------------------------------

// A question, answer or name from URNA!.QST as the screens show it: each
// control byte (below 0x20, and DEL), which a terminal would act on, is "?".
using ShownText = std::array<char, QUESTION_TEXT_SIZE>;
ShownText shown_text(const char *text);

// --- Authoring -----------------------------------------------------------

enum class AppendResult { Ok, OpenFailed, Full, WriteFailed };

// Appends a question under one exclusive open of the question file and the
// voter file ("a+b"), refusing it when the file already holds 200 records.
// Voters' flags for its record number (left by a question file put back
// from an older copy) are cleared in the same change of the journal, so a
// new question starts with no vote and no voter. `*record_number` receives
// its number.
AppendResult append_question(const tQuestionRecord &record, int *record_number);

enum class DeleteResult { Ok, OpenFailed, WriteFailed };

// Marks record `nQuestion` deleted under one exclusive open. The record is
// read again under that open so that votes counted since `copy` was read
// are kept; `copy` is written only when the re-read fails.
DeleteResult mark_question_deleted(int nQuestion, const tQuestionRecord &copy);

}  // namespace booth

#endif
