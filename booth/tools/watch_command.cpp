/*
 * "urna watch [NODE]": the sysop's screen of a running door on this
 * terminal, or, without a node, the list of the doors running in the door
 * directory with their callers and the time they have left. Each running
 * door listens on its own socket beside the data files (URNA!.W and the
 * node number); the toolkit does the watching itself (od_watch), this tool
 * finds the sockets and says what happened.
 */
#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "booth.h"
#include "portico.h"
#include "tools/results_export.h"
#include "tools/sysop_tools.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "watch";
constexpr int MAX_NODE = 65535;

// The node number of a watch socket's name, or -1 for any other name.
int node_of(const char *name) {
    size_t prefix = strlen(WATCH_SOCKET_PREFIX);
    if (strncmp(name, WATCH_SOCKET_PREFIX, prefix) != 0 || name[prefix] == '\0') return -1;
    int node = 0;
    for (const char *p = name + prefix; *p; ++p) {
        if (*p < '0' || *p > '9' || node > MAX_NODE) return -1;
        node = node * 10 + (*p - '0');
    }
    return node <= MAX_NODE ? node : -1;
}

// The node numbers that have a socket here, in order.
std::vector<int> socket_nodes() {
    std::vector<int> nodes;
    DIR *dir = opendir(".");
    if (dir == nullptr) return nodes;
    while (dirent *entry = readdir(dir)) {
        int node = node_of(entry->d_name);
        if (node >= 0) nodes.push_back(node);
    }
    closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::string socket_name(int node) { return WATCH_SOCKET_PREFIX + std::to_string(node); }

// A caller's name (PC characters) for this terminal: as UTF-8, or with
// "?" for what plain ASCII lacks; never a control byte.
std::string printable_name(const char *name) {
    setlocale(LC_CTYPE, "");
    if (strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return cp437_to_utf8(name);
    std::string out;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

// "urna watch" alone: one line per running door.
int list_nodes() {
    int shown = 0;
    for (int node : socket_nodes()) {
        od_watch_info info{};
        char message[256];
        int result = od_watch_query(socket_name(node).c_str(), &info, message, sizeof message);
        if (result == OD_WATCH_NO_DOOR) continue;  // a door that has ended
        if (shown++ == 0) printf("Node  Caller                               Time left\n");
        if (result != OD_WATCH_DONE) {
            printf("%4d  (%s)\n", node, message);
            continue;
        }
        std::string notes;
        if (info.want_chat) notes += ", paging the sysop";
        if (info.watched) notes += ", watched";
        std::string name = printable_name(info.user_name);
        printf("%4d  %-36s %4d min%s\n", node, name.c_str(), info.minutes_left, notes.c_str());
    }
    if (shown == 0) printf("No door is running in %s.\n", current_directory().c_str());
    return EXIT_DONE;
}

// "urna watch NODE": this terminal is the sysop's screen until detached.
int watch_node(int node) {
    char message[256];
    std::string name = socket_name(node);
    int result = od_watch(name.c_str(), message, sizeof message);
    switch (result) {
        case OD_WATCH_DONE:
            printf("urna watch: node %d: %s.\n", node, message);
            return EXIT_DONE;
        case OD_WATCH_ENDED:
            printf("urna watch: node %d: %s\n", node, message);
            return EXIT_DONE;
        case OD_WATCH_NO_DOOR:
            report(TOOL, "node " + std::to_string(node) + ": " + message + " in " + current_directory());
            return EXIT_PROBLEMS;
        default:
            report(TOOL, "node " + std::to_string(node) + ": " + message);
            return EXIT_PROBLEMS;
    }
}

}  // namespace

// "urna watch [NODE] [-C DIR]".
int watch_command(int argc, char **argv) {
    std::string directory;
    std::vector<std::string> positional;
    ParsedOptions parsed = parse_dir_option(TOOL, argc, argv, &directory, &positional);
    if (parsed.done) return parsed.exit_code;
    if (positional.size() > 1) return unexpected_argument(TOOL, positional[1].c_str());
    int node = -1;
    if (!positional.empty()) {
        node = node_of((WATCH_SOCKET_PREFIX + positional[0]).c_str());
        if (node < 0) return usage_error(TOOL, "\"" + positional[0] + "\" is no node number");
    }
    if (!enter_directory(TOOL, directory)) return EXIT_PROBLEMS;
    return node < 0 ? list_nodes() : watch_node(node);
}

}  // namespace booth::tools
