/*
 * The voting booth: its two record types, its settings and counters, and
 * its operations. The records are kept in memory as these structs and are
 * converted to and from their on-disk bytes field by field (little-endian,
 * fixed offsets) by the encode/decode functions; a struct is never written
 * to disk as it lies in memory.
 */
#ifndef URNA_BOOTH_H
#define URNA_BOOTH_H

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <span>

constexpr int QUESTION_RECORD_SIZE = 612;
constexpr int USER_RECORD_SIZE = 236;
constexpr int MAX_QUESTIONS = 200;
constexpr int MAX_ANSWERS = 15;
constexpr int MAX_USERS = 30000;

struct tQuestionRecord {
    char szQuestion[71];
    char aszAnswer[MAX_ANSWERS][31];
    int16_t nTotalAnswers;
    uint16_t auVotesForAnswer[MAX_ANSWERS];
    uint16_t uTotalVotes;
    char bCanAddAnswers;
    char bDeleted;
    char szCreatorName[36];
    int32_t lCreationTime;
};

struct tUserRecord {
    char szUserName[36];
    char bVotedOnQuestion[MAX_QUESTIONS];
};

// On-disk conversion. decode_* always yields NUL-terminated strings and a
// usable answer count, whatever the bytes hold.
void encode_question(const tQuestionRecord &record, std::span<uint8_t, QUESTION_RECORD_SIZE> bytes);
void decode_question(std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes, tQuestionRecord *record);
void encode_user(const tUserRecord &record, std::span<uint8_t, USER_RECORD_SIZE> bytes);
void decode_user(std::span<const uint8_t, USER_RECORD_SIZE> bytes, tUserRecord *record);

// Settings and counters of the run.
extern int nViewResultsFrom;
extern char bAllowAdd;
extern int nQuestionsVotedOn;
extern int sysop;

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
void WaitForEnter();
void CustomConfigFunction(char *pszKeyword, char *pszOptions);
void BeforeExitFunction();
// Installs the booth's hooks and names into od_control (start-up step 1).
void InstallBoothHooks();
// The main menu loop; never returns.
[[noreturn]] void MainMenu();

#endif
