/*
 * The guard's scopes (reentry.h says what each is for). They are the only
 * code that changes the guard's part of the run state.
 */
#include "kernel/reentry.h"

#include "kernel/run_state.h"

namespace portico {

PassEntry::PassEntry() : entered_(run.reentry.kernal_active == 0) {
    if (entered_) run.reentry.kernal_active = 1;
}

PassEntry::~PassEntry() {
    if (entered_) run.reentry.kernal_active = 0;
}

void outside_the_pass(od_hook body) {
    char was = run.reentry.kernal_active;
    run.reentry.kernal_active = 0;
    body();
    run.reentry.kernal_active = was;
}

void run_cs_hook(od_hook hook) {
    if (!hook) return;
    char was = run.reentry._doing_cs_hook;
    run.reentry._doing_cs_hook = 1;
    hook();
    run.reentry._doing_cs_hook = was;
}

PrintfEntry::PrintfEntry() : nested_(run.reentry.printf_depth++ > 0) {}

PrintfEntry::~PrintfEntry() { --run.reentry.printf_depth; }

}  // namespace portico
