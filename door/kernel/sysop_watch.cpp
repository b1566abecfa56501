/*
 * The door's watch socket as the door layer sees it: the name the
 * application gives (od_watch_socket), the socket asked for this node once
 * start-up knows the node and is in the door directory (and made at the
 * door's first wait, after the first screen has gone), the summary a list
 * of the nodes shows, and the goodbye at exit. What a watcher sees and types
 * is the platform's business (platform/watch.h); what its keys do is the
 * kernel's, as for any local key.
 */
#include "kernel/sysop_watch.h"

#include <stdio.h>

#include <string>

#include "platform/watch.h"
#include "portico.h"

namespace portico {
namespace {

std::string socket_prefix;

// Node, minutes left, paging, watched, and the caller's name.
std::string summary() {
    char text[96];
    snprintf(text, sizeof text, "%u\t%d\t%d\t%d\t%s", od_control.od_node, od_control.user_timelimit,
             od_control.user_wantchat ? 1 : 0, platform::watch_attached() ? 1 : 0, od_control.user_name);
    return text;
}

}  // namespace

// Listens for watchers of this node from the door's first wait on; the log
// says why when it cannot.
void watch_start() {
    if (socket_prefix.empty()) return;
    std::string name = socket_prefix + std::to_string(od_control.od_node);
    platform::watch_open_at_next_wait(name, summary, [](const std::string &why) {
        od_log_write(("This node cannot be watched: " + why).c_str());
    });
}

// Tells a watcher that the door has ended, and removes the socket.
void watch_stop() { platform::watch_close("The door has ended; the caller has left it."); }

}  // namespace portico

// Names the socket, before od_init.
extern "C" void od_watch_socket(const char *prefix) { portico::socket_prefix = prefix ? prefix : ""; }
