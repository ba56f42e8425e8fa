/* The reference controller on a Linux serial device or pty, driven by lines
 * on standard input and telling its events on standard output:
 *
 *   vantrel-controller DEVICE [--hold MS] [--no-heartbeat]
 *
 * Commands, one a line: "code NN" queues a command code, "heartbeat on" or
 * "heartbeat off", "reboot MS" drops what arrives for MS milliseconds and
 * starts the link again as the board does after a reset, "quit". Each event is a line "EVENT TEXT", e.g.
 * "REPORT [M2:ALM]"; "wrote NN" tells each write, "line lost" and "line open"
 * the device's coming and going (it is opened again every second).
 *
 * This file is what a porter replaces: vc_port_write, vc_port_read and
 * vc_clock_ms, and a main loop that calls vc_poll.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "vantrel_controller.h"

static const char *device;
static int fd = -1;
static unsigned long rebooting_until;
static int rebooting;

static void say(const char *what, const char *text) {
    printf("%s %s\n", what, text);
    fflush(stdout);
}

static void open_line(void) {
    struct termios t;
    fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    if (tcgetattr(fd, &t) == 0) {
        /* 9600,n,8,1, raw, no flow control. */
        t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        t.c_oflag &= ~(tcflag_t)OPOST;
        t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
    }
    say("line", "open");
}

static void lose_line(void) {
    close(fd);
    fd = -1;
    say("line", "lost");
}

int vc_port_write(const char *bytes, int count) {
    char shown[8];
    if (fd < 0) return -1;
    if (write(fd, bytes, (size_t)count) != count) {
        lose_line();
        return -1;
    }
    snprintf(shown, sizeof shown, "%.*s", count, bytes);
    say("wrote", shown);
    return 0;
}

int vc_port_read(char *bytes, int room) {
    ssize_t n;
    if (fd < 0) return -1;
    n = read(fd, bytes, (size_t)room);
    if (n > 0) return (int)n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    lose_line(); /* EIO or end of file: the far end went away */
    return -1;
}

unsigned long vc_clock_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long)now.tv_sec * 1000UL + (unsigned long)(now.tv_nsec / 1000000L);
}

void vc_on_event(struct vc *c, enum vc_event event, const char *text) {
    static const char *const names[] = {"START", "LINK_UP", "LINK_SILENT", "REPORT",
                                        "TEXT", "CODE_READ", "CODE_UNSURE", "REPORTS_QUIET"};
    (void)c;
    say(names[event], text);
}

/* One line of standard input; 0 when the program is to end. */
static int command(struct vc *c, const char *line) {
    if (strncmp(line, "code ", 5) == 0 && strlen(line) >= 7) {
        if (vc_send_code(c, line + 5) != 0) say("refused", line + 5);
    } else if (strcmp(line, "heartbeat on") == 0) {
        c->config.heartbeat = 1;
    } else if (strcmp(line, "heartbeat off") == 0) {
        c->config.heartbeat = 0;
    } else if (strncmp(line, "reboot ", 7) == 0) {
        rebooting = 1;
        rebooting_until = vc_clock_ms() + strtoul(line + 7, 0, 10);
    } else if (strcmp(line, "quit") == 0) {
        return 0;
    } else {
        say("unknown", line);
    }
    return 1;
}

int main(int argc, char **argv) {
    struct vc_config config = {0, 1};
    struct vc c;
    char input[256];
    size_t have = 0;
    unsigned long tried = 0;
    int i, running = 1;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DEVICE [--hold MS] [--no-heartbeat]\n", argv[0]);
        return 2;
    }
    device = argv[1];
    for (i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--hold") == 0 && i + 1 < argc) config.longest_hold_ms = strtoul(argv[++i], 0, 10);
        else if (strcmp(argv[i], "--no-heartbeat") == 0) config.heartbeat = 0;
    }
    open_line();
    tried = vc_clock_ms();
    vc_init(&c, &config);

    while (running) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 2) > 0) {
            ssize_t n = read(STDIN_FILENO, input + have, sizeof input - 1 - have);
            char *end;
            if (n <= 0) break;
            have += (size_t)n;
            input[have] = 0;
            while (running && (end = strchr(input, '\n')) != NULL) {
                *end = 0;
                running = command(&c, input);
                have -= (size_t)(end + 1 - input);
                memmove(input, end + 1, have + 1);
            }
            if (have == sizeof input - 1) have = 0; /* a line too long: dropped */
        }
        if (fd < 0 && vc_clock_ms() - tried >= 1000) {
            tried = vc_clock_ms();
            open_line();
        }
        if (rebooting) {
            char lost[64];
            while (fd >= 0 && read(fd, lost, sizeof lost) > 0) {}
            if ((long)(vc_clock_ms() - rebooting_until) < 0) continue;
            rebooting = 0;
            config = c.config;
            say("booted", "");
            vc_init(&c, &config);
        }
        vc_poll(&c);
    }
    if (fd >= 0) close(fd);
    return 0;
}
