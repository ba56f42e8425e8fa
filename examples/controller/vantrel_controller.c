/* The link to Vantrel: see vantrel_controller.h. */
#include "vantrel_controller.h"

/* Every text Vantrel sends in brackets, and which of them are state reports. */
static const char *const texts[] = {
    "[101]", "[202]", "[303]", "[M1:SS]", "[M2:SS]", "[M3:SS]", "[000]",
    "[M1:ALM]", "[M2:ALM]", "[M3:ALM]", "[M4:ALM]", "[M5:ALM]",
    "[Z1:ALM]", "[Z2:ALM]", "[Z3:ALM]", "[Z4:ALM]", "[Z5:ALM]",
    "[Z1:IDL]", "[Z2:IDL]", "[Z1:RUN]", "[Z2:RUN]",
};
#define FIRST_REPORT 7
#define TEXT_COUNT ((int)(sizeof texts / sizeof texts[0]))

static int same(const char *a, const char *b) {
    while (*a && *a == *b) { a++; b++; }
    return *a == *b;
}

static unsigned long elapsed(unsigned long since) { return vc_clock_ms() - since; }

static unsigned long hold(const struct vc *c) {
    return c->config.longest_hold_ms ? c->config.longest_hold_ms : VC_LONGEST_HOLD_MS;
}

static void enter(struct vc *c, enum vc_state state) {
    c->state = state;
    c->since = vc_clock_ms();
}

static void write_00(struct vc *c) {
    vc_port_write("00", 2);
    c->last_00 = vc_clock_ms();
    c->zeros++;
}

void vc_init(struct vc *c, const struct vc_config *config) {
    struct vc empty = {0};
    *c = empty;
    if (config) c->config = *config;
    c->text_len = -1;
    /* We may have missed a "Q": greet with "00" and see who answers. */
    write_00(c);
    enter(c, VC_BOOTING);
}

int vc_send_code(struct vc *c, const char *code) {
    char *slot;
    if (c->queue_count == VC_QUEUE_SIZE) return -1;
    slot = c->queue[(c->queue_head + c->queue_count) % VC_QUEUE_SIZE];
    slot[0] = code[0];
    slot[1] = code[1];
    slot[2] = 0;
    c->queue_count++;
    return 0;
}

int vc_reports_may_be_stopped(const struct vc *c) { return c->may_be_stopped; }

/* A "Q": Vantrel started, or opened the line again, and dropped what had
 * waited. Its next passes report every point afresh. A code whose "[000]"
 * had not come may have been read and acted just before: it is not sent
 * again, since a second click is worse than none; the reports that follow
 * show what the host does. */
static void on_start(struct vc *c) {
    int answer_pending = c->zeros > 0;
    if (c->in_flight[0]) {
        vc_on_event(c, VC_CODE_UNSURE, c->in_flight);
        c->in_flight[0] = 0;
    }
    c->zeros = 0;
    c->silent = 0;
    c->probing = 0;
    c->may_be_stopped = 0;
    vc_on_event(c, VC_START, "Q");
    /* A "00" written just before the "Q" may still be answered: let it pass. */
    if (answer_pending) {
        c->last_00 = vc_clock_ms();
        enter(c, VC_SETTLING);
    } else {
        enter(c, VC_IDLE);
    }
}

/* A "[000]": everything written before the "00" it answers has been read.
 * When "00" was written more than once, another "[000]" may follow; it
 * must not be taken for the next code's, so wait out one hold. */
static void on_reply(struct vc *c) {
    enum vc_state was = c->state;
    int resent = c->zeros > 1;
    if (c->state == VC_SETTLING || c->zeros == 0) return; /* not ours to count */
    c->zeros = 0;
    c->silent = 0;
    if (was == VC_BOOTING) {
        /* Vantrel runs and our boot missed its "Q" and first reports: zone 1
         * is the one point that can be asked for again. */
        vc_on_event(c, VC_LINK_UP, "[000]");
        if (c->queue_count < VC_QUEUE_SIZE) {
            c->queue_head = (c->queue_head + VC_QUEUE_SIZE - 1) % VC_QUEUE_SIZE;
            c->queue_count++;
            c->queue[c->queue_head][0] = '9';
            c->queue[c->queue_head][1] = '9';
            c->queue[c->queue_head][2] = 0;
        }
    }
    if (c->in_flight[0]) {
        if (same(c->in_flight, "99")) {
            c->probing = 1;
            c->probe_since = vc_clock_ms();
        }
        if (same(c->in_flight, "70")) c->may_be_stopped = 0;
        vc_on_event(c, VC_CODE_READ, c->in_flight);
        c->in_flight[0] = 0;
    }
    enter(c, resent ? VC_SETTLING : VC_IDLE);
}

static void on_text(struct vc *c, const char *text) {
    int i;
    for (i = 0; i < TEXT_COUNT && !same(texts[i], text); i++) {}
    if (i == TEXT_COUNT) return; /* noise */
    if (i < FIRST_REPORT) {
        if (same(text, "[000]")) on_reply(c);
        else vc_on_event(c, VC_TEXT, text);
        return;
    }
    /* "[M2:ALM]": text[1] is M or Z, text[2] the number, text[4..6] the state. */
    if (text[1] == 'Z' && text[2] == '1') c->probing = 0;
    c->may_be_stopped = text[4] == 'A' && !(text[1] == 'Z' && text[2] == '1');
    vc_on_event(c, VC_REPORT, text);
}

/* The framing: "Q" alone is a start; every other text runs from "[" to "]". */
static void on_byte(struct vc *c, char b) {
    if (c->text_len < 0) {
        if (b == 'Q') on_start(c);
        else if (b == '[') { c->text[0] = b; c->text_len = 1; }
        return;
    }
    if (b == '[') { c->text_len = 1; return; }   /* a text cut short: start again */
    if (c->text_len == VC_TEXT_MAX) { c->text_len = -1; return; }
    c->text[c->text_len++] = b;
    if (b == ']') {
        c->text[c->text_len] = 0;
        c->text_len = -1;
        on_text(c, c->text);
    }
}

static void start_next_code(struct vc *c) {
    char *code = c->queue[c->queue_head];
    c->queue_head = (c->queue_head + 1) % VC_QUEUE_SIZE;
    c->queue_count--;
    c->in_flight[0] = code[0];
    c->in_flight[1] = code[1];
    c->in_flight[2] = 0;
    vc_port_write(c->in_flight, 2);
    enter(c, VC_CODE_SENT);
}

static void on_clock(struct vc *c) {
    switch (c->state) {
    case VC_BOOTING:
    case VC_AWAIT_REPLY:
        /* Unanswered for a whole hold: it came with the code before it and
         * was dropped, or Vantrel is held, or is not there. */
        if (elapsed(c->last_00) >= hold(c)) {
            if (c->zeros >= VC_SILENT_AFTER && !c->silent) {
                c->silent = 1;
                vc_on_event(c, VC_LINK_SILENT, "00");
            }
            write_00(c);
        }
        break;
    case VC_CODE_SENT:
        if (elapsed(c->since) >= VC_CODE_TO_00_MS) {
            write_00(c);
            enter(c, VC_AWAIT_REPLY);
        }
        break;
    case VC_SETTLING:
        if (elapsed(c->last_00) >= hold(c)) enter(c, VC_IDLE);
        break;
    case VC_IDLE:
        if (c->queue_count > 0) {
            start_next_code(c);
        } else if (c->config.heartbeat && elapsed(c->last_00) >= VC_HEARTBEAT_MS) {
            write_00(c);
            enter(c, VC_AWAIT_REPLY);
        }
        break;
    }
    /* Zone 1 shows one of its colours on most stations: no report within a
     * pass and its pauses means the reports are stopped, or it shows none. */
    if (c->probing && elapsed(c->probe_since) >= hold(c)) {
        c->probing = 0;
        vc_on_event(c, VC_REPORTS_QUIET, "99");
    }
}

void vc_poll(struct vc *c) {
    char bytes[32];
    int n, i;
    while ((n = vc_port_read(bytes, (int)sizeof bytes)) > 0)
        for (i = 0; i < n; i++) on_byte(c, bytes[i]);
    on_clock(c);
}
