/* A reference controller for Vantrel's serial line, in portable C99.
 *
 * It keeps the link: the start ("Q"), the pacing of codes (a code, then "00",
 * and the next code only after "[000]"), the heartbeat, the reading of the
 * texts Vantrel sends, and what a lost line or a restart of either side
 * changes. What to do with a report is the application's.
 *
 * To port it, write the three functions below for your board, call
 * vc_init once and vc_poll often (every few milliseconds), and write
 * vc_on_event. Nothing here allocates, blocks or uses the C library.
 */
#ifndef VANTREL_CONTROLLER_H
#define VANTREL_CONTROLLER_H

#ifdef __cplusplus
extern "C" {
#endif

/* --- What the porter writes ------------------------------------------- */

/* Writes `count` bytes to the line, all of them in one go (a code's two
 * characters must leave back to back). Returns 0, or -1 when the line is gone. */
int vc_port_write(const char *bytes, int count);
/* Reads what has arrived, at most `room` bytes, without waiting. Returns the
 * number read (0 when nothing waits), or -1 when the line is gone. */
int vc_port_read(char *bytes, int room);
/* A millisecond clock; it may wrap. */
unsigned long vc_clock_ms(void);

/* --- Figures ------------------------------------------------------------ */

/* Between a code and its "00": longer than a lone character waits for its
 * partner in Vantrel's reader (32), plus a USB adapter's latency timer (16)
 * and the silence that ends a read (2), so the "00" is read apart from a
 * code that was read at once. */
#define VC_CODE_TO_00_MS 60
/* The heartbeat: under 3 s, or Vantrel shows its connection-error popup. */
#define VC_HEARTBEAT_MS 2000
/* The station's longest hold when nobody gives another: a sequence of 5
 * points (1000), a pass of 3 reports (900) and a margin for the watchers'
 * pixel reads. Set vc_config.longest_hold_ms from the station's korvane.ini. */
#define VC_LONGEST_HOLD_MS 2500
/* "00"s left unanswered in a row before the link counts as silent. */
#define VC_SILENT_AFTER 3
/* Vantrel's longest text, "[M1:ALM]". */
#define VC_TEXT_MAX 8
#define VC_QUEUE_SIZE 8

/* --- The link ----------------------------------------------------------- */

enum vc_event {
    VC_START,         /* "Q": Vantrel started or opened the line again */
    VC_LINK_UP,       /* after our own boot: Vantrel answered without a "Q" */
    VC_LINK_SILENT,   /* VC_SILENT_AFTER "00"s unanswered: a box, a hang, or no line */
    VC_REPORT,        /* a state report, e.g. "[M2:ALM]" */
    VC_TEXT,          /* any other text: "[101]", "[M1:SS]", ... */
    VC_CODE_READ,     /* the code was read and its action has run */
    VC_CODE_UNSURE,   /* a "Q" came before the code was known to be read: not sent again */
    VC_REPORTS_QUIET  /* no zone 1 report after "99": reports may be stopped */
};

struct vc_config {
    unsigned long longest_hold_ms; /* 0: VC_LONGEST_HOLD_MS */
    int heartbeat;                 /* 0: no heartbeat "00" of its own */
};

enum vc_state { VC_BOOTING, VC_IDLE, VC_CODE_SENT, VC_AWAIT_REPLY, VC_SETTLING };

struct vc {
    struct vc_config config;
    enum vc_state state;
    unsigned long since;        /* when the state's wait began */
    unsigned long last_00;      /* when the last "00" was written */
    int zeros;                  /* "00"s written since the last "[000]" */
    int silent;                 /* VC_LINK_SILENT was told */
    char in_flight[3];          /* the code written and not yet known read */
    char queue[VC_QUEUE_SIZE][3];
    int queue_head, queue_count;
    char text[VC_TEXT_MAX + 1]; /* the text being read, from its "[" */
    int text_len;               /* -1: outside brackets */
    int probing;                /* a "99" of our own waits for zone 1 */
    unsigned long probe_since;
    int may_be_stopped;         /* an alarm that stops the reports came last */
};

/* Once, at boot: greets Vantrel with "00" at once, since a "Q" sent while the
 * board was starting (it may reset when DTR rises) was missed. */
void vc_init(struct vc *c, const struct vc_config *config);
/* Often: reads the line, answers the clock. */
void vc_poll(struct vc *c);
/* Queues a command code of two digits; 0, or -1 when the queue is full. */
int vc_send_code(struct vc *c, const char *code);
/* True when the last report was an alarm that stops the reports (a mold, or
 * zones 2 to 5) and nothing since has shown them running again. */
int vc_reports_may_be_stopped(const struct vc *c);

/* Written by the application; `text` is the text or the code concerned. */
void vc_on_event(struct vc *c, enum vc_event event, const char *text);

#ifdef __cplusplus
}
#endif

#endif
