/* What the screen itself shows where a card comes, read from its pixels, ring by ring:
 *   screen_probe <x> <y> <width> <height> <marks file> [analysis ms]   (DISPLAY names the screen)
 *
 * Every 2 ms the rectangle is copied from the root window through X shared memory (XShm) and
 * stamped on CLOCK_MONOTONIC. The marks file holds each ring's start, one a line, in unix ms
 * (CLOCK_REALTIME); it may grow while the probe runs (it is read again every 20 ms) and is turned
 * into CLOCK_MONOTONIC as it is read. Each ring has a record of its own, from its start to the next
 * ring's start, so a copy is only ever judged as part of the ring whose time it falls in.
 * Cards are told apart by their windows, not by how much the picture changed (a card replacing one
 * that looks almost the same changes little): the probe follows the root window's top-level windows
 * (their map, unmap, moves and restacking, as the X server reports them on the same connection as
 * the copies), and knows for each copy which window stood topmost over the rectangle's centre. A
 * copy taken while the topmost window there changed is not used. A ring's card is the first window
 * topmost there that was not over the centre at the ring's start (the card before, the main window
 * or a window manager's frame of either are):
 *   behind  what stood in the rectangle at the ring's start, followed through every change until
 *           the ring's card shows (the main window's scrollbar coming and fading, the card before
 *           leaving): none of it is this ring's card. Each change is counted, not judged.
 *   first   the first copy with the ring's card window topmost that differs from behind: something
 *           of the card (its window's empty background counts).
 *   gone    the first copy after `first` with another window topmost (or none): the card left, or
 *           another came over it; copies from then on are not this card's.
 * The copies from `first` until it left, `analysis ms` (default 5000) went by or the next ring
 * started are kept; the last kept is the card (when it left within the record, the last from 300 ms
 * before it left, as an answered card changes before it goes). It is compared only where it stands still: the
 * pixels that differ between it and any copy of its last two seconds (a class card's countdown
 * ticking each second, the badge's halo over 1.8 s, the dot) are left out. Each kept copy is then:
 *   card    the card, whole (within 2 per mille of where it stands still);
 *   fill    neither, and most of what changed is one flat colour: an empty box;
 *   part    neither, and not flat: the card on its way in (its own fade and slide) or drawn in part;
 *   after   a copy that is not the card whole after it first stood whole (counted apart).
 * Printed per ring once it is judged, on one line, times in ms on CLOCK_MONOTONIC (-1: never):
 *   RING <n> start <t> first <t> card <t> gone <t> fill_frames <n> fill_ms <ms> part_frames <n>
 *        part_ms <ms> after_frames <n> fill_first <t> pixel <t> copies <n> still <per mille compared>
 *        behind_changes <n> behind_last <t> before_up <1: the card before still stood at the start> window <id>
 * and one line per kept copy that was neither the card nor after it:
 *   FRAME <n> <t> <fill|part> changed <per mille of the rectangle> flat <per mille of what changed>
 * `pixel` is the second method: another thread on its own X connection reads one pixel (the
 * rectangle's centre) with XGetImage every 2 ms; it is the first time from 50 ms before `first` on
 * that the pixel changed to something other than what stood there at the start or with no card. SCREEN_PROBE_DUMP=<folder> writes each ring's behind and kept copies there as
 * PPM pictures (r<n>-behind.ppm, r<n>-<t>-<kind>.ppm), to look at what was judged. SIGTERM or
 * SIGINT ends the probe; a ring still open is judged and printed. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kTolerance = 6, kMaxKept = 1500, kHistory = 32, kMaxMarks = 4096 };

static volatile sig_atomic_t stopping;
static void on_signal(int s) {
  (void)s;
  stopping = 1;
}

static long long clock_us(clockid_t id) {
  struct timespec t;
  clock_gettime(id, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}
static long long mono_us(void) { return clock_us(CLOCK_MONOTONIC); }

static void sleep_until_us(long long at) {
  struct timespec t = {(time_t)(at / 1000000), (long)(at % 1000000) * 1000};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL);
}

static int rx, ry, rw, rh;
static const char *display_name;

/* ---- the second method: one pixel by XGetImage, its changes kept with their times */
static pthread_mutex_t pixel_mu = PTHREAD_MUTEX_INITIALIZER;
static long long pixel_changes[65536];
static uint32_t pixel_values[65536]; /* what it changed to */
static int pixel_count;

static void *pixel_thread(void *unused) {
  (void)unused;
  Display *d = XOpenDisplay(display_name);
  if (!d) return NULL;
  Window root = DefaultRootWindow(d);
  const int px = rx + rw / 2, py = ry + rh / 2;
  unsigned long last = 0;
  int have = 0;
  long long next = mono_us();
  while (!stopping) {
    XImage *one = XGetImage(d, root, px, py, 1, 1, AllPlanes, ZPixmap);
    const long long at = mono_us();
    if (one) {
      const unsigned long v = XGetPixel(one, 0, 0) & 0xffffff;
      XDestroyImage(one);
      if (have && v != last) {
        pthread_mutex_lock(&pixel_mu);
        if (pixel_count < 65536) {
          pixel_values[pixel_count] = (uint32_t)v;
          pixel_changes[pixel_count++] = at;
        }
        pthread_mutex_unlock(&pixel_mu);
      }
      last = v;
      have = 1;
    }
    next += 2000;
    if (next < mono_us()) next = mono_us();
    sleep_until_us(next);
  }
  XCloseDisplay(d);
  return NULL;
}

/* The first change of the pixel in [from, to) to neither of two values (what stands there with no
 * card, and what stood there at the start: the card before leaving is not this card coming). */
static long long pixel_first_between(long long from, long long to, uint32_t not_a, uint32_t not_b) {
  long long found = -1;
  pthread_mutex_lock(&pixel_mu);
  for (int i = 0; i < pixel_count; ++i)
    if (pixel_changes[i] >= from && pixel_changes[i] < to && pixel_values[i] != not_a && pixel_values[i] != not_b) {
      found = pixel_changes[i];
      break;
    }
  pthread_mutex_unlock(&pixel_mu);
  return found;
}

/* ---- the rings' starts, read from the marks file as it grows */
static long long marks[kMaxMarks]; /* CLOCK_MONOTONIC us */
static int nmarks;

static void read_marks(FILE *f) {
  static char partial[64];
  static size_t have;
  int c;
  clearerr(f);
  while ((c = fgetc(f)) != EOF) {
    if (c != '\n') {
      if (have + 1 < sizeof partial) partial[have++] = (char)c;
      continue;
    }
    partial[have] = 0;
    have = 0;
    const long long wall_ms = atoll(partial);
    if (wall_ms <= 0 || nmarks >= kMaxMarks) continue;
    const long long offset = clock_us(CLOCK_REALTIME) - mono_us();
    const long long at = wall_ms * 1000 - offset;
    /* Starts come in order; one out of order would cut a ring's record short. */
    if (nmarks == 0 || at > marks[nmarks - 1]) marks[nmarks++] = at;
  }
}

/* ---- copies of the rectangle */
typedef struct {
  long long at;
  uint32_t *px;
} Copy;

static size_t npx;

static int near(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    const int d = (int)((a >> s) & 0xff) - (int)((b >> s) & 0xff);
    if (d > kTolerance || d < -kTolerance) return 0;
  }
  return 1;
}

/* Per mille of the pixels (where `mask` is set, or all) that are not near `ref`. */
static int differ_permille(const uint32_t *a, const uint32_t *ref, const unsigned char *mask) {
  size_t n = 0, off = 0;
  for (size_t i = 0; i < npx; ++i) {
    if (mask && !mask[i]) continue;
    ++n;
    if (!near(a[i], ref[i])) ++off;
  }
  return n ? (int)(off * 1000 / n) : 0;
}

/* How flat the changed pixels are: per mille of them that carry the most common colour. */
static int flat_permille(const uint32_t *a, const uint32_t *behind, int *changed_permille) {
  /* An open-addressed table with room for every pixel of the rectangle: it never fills. */
  enum { kBuckets = 1 << 19 };
  static uint32_t colour[kBuckets];
  static unsigned count[kBuckets];
  memset(count, 0, sizeof count);
  size_t changed = 0;
  unsigned best = 0;
  for (size_t i = 0; i < npx; ++i) {
    if (near(a[i], behind[i])) continue;
    ++changed;
    const uint32_t c = a[i] & 0xffffff;
    size_t h = (c * 2654435761u) % kBuckets;
    while (count[h] && colour[h] != c) h = (h + 1) % kBuckets;
    colour[h] = c;
    if (++count[h] > best) best = count[h];
  }
  *changed_permille = (int)(changed * 1000 / npx);
  return changed ? (int)(best * 1000 / changed) : 0;
}

static void dump(const char *name, const uint32_t *px) {
  const char *folder = getenv("SCREEN_PROBE_DUMP");
  if (!folder) return;
  char path[512];
  snprintf(path, sizeof path, "%s/%s.ppm", folder, name);
  FILE *f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6 %d %d 255\n", rw, rh);
  for (size_t i = 0; i < npx; ++i) {
    const unsigned char rgb[3] = {(unsigned char)(px[i] >> 16), (unsigned char)(px[i] >> 8), (unsigned char)px[i]};
    fwrite(rgb, 1, 3, f);
  }
  fclose(f);
}

/* The ring being read. */
enum { kWaiting, kShowing, kJudged };
static struct {
  int no;                 /* 1-based; 0: before the first ring */
  int state;
  long long start, first, gone, behind_last;
  int behind_changes;
  int before_up_at_start; /* the card before still stood at the start */
  Window card;            /* this ring's card window, once it stood topmost; 0 before */
  Window at_start[64];    /* the windows over the centre at the start: none of them is the card */
  int n_at_start;
} ring;

/* The top-level windows over the rectangle's centre, topmost first, as of the latest copy, and
 * as they stood before each of their latest changes (a ring's start is read from its marks file
 * up to 20 ms late, by when its card's window may be up already). */
static Window over[64];
static int n_over;
static struct {
  long long until; /* CLOCK_MONOTONIC us: these stood over the centre until then */
  Window ids[64];
  int n;
} over_before[kHistory];
static int over_before_next;
static Window last_card; /* the ring before's card window */
/* `behind`: what stood there at the ring's start, following every change until the card shows;
 * `base`: the rectangle with no card in it, as it stood when the card came. */
static uint32_t *behind, *base;
static Copy kept[kMaxKept];
static int nkept;

static void judge(long long end_at) {
  char name[96];
  snprintf(name, sizeof name, "r%02d-behind", ring.no);
  dump(name, behind);
  long long card_at = -1, fill_first = -1;
  int fill_frames = 0, part_frames = 0, after_frames = 0;
  long long fill_us = 0, part_us = 0;
  size_t still = 0;
  static char lines[kMaxKept][112];
  int nlines = 0;
  if (nkept > 0) {
    /* The card is the last copy kept, or, when it left within the record, the last one from
     * 300 ms before it left: a card that was answered changes (its buttons) before it goes. */
    int ref = nkept - 1;
    while (ring.gone > 0 && ref > 0 && kept[ref].at > ring.gone - 300000) --ref;
    const Copy *card = &kept[ref];
    /* Where the card stands still: the pixels that agree between it and every copy of its last
     * two seconds, or all of them when it stood less than two seconds. */
    unsigned char *mask = malloc(npx);
    memset(mask, 1, npx);
    if (card->at - kept[0].at >= 2000000) {
      for (int k = ref - 1; k >= 0 && kept[k].at >= card->at - 2000000; --k)
        for (size_t i = 0; i < npx; ++i)
          if (!near(kept[k].px[i], card->px[i])) mask[i] = 0;
    }
    for (size_t i = 0; i < npx; ++i) still += mask[i];
    for (int k = 0; k < nkept; ++k) {
      const Copy *c = &kept[k];
      const long long until = k + 1 < nkept ? kept[k + 1].at : (ring.gone > 0 ? ring.gone : end_at);
      const char *kind;
      if (differ_permille(c->px, card->px, mask) <= 2) {
        if (card_at < 0) card_at = c->at;
        kind = "card";
      } else if (card_at >= 0) {
        ++after_frames;
        kind = "after";
      } else {
        int changed = 0;
        const int flat = flat_permille(c->px, behind, &changed);
        const int is_fill = changed >= 100 && flat >= 500;
        kind = is_fill ? "fill" : "part";
        if (is_fill) {
          ++fill_frames;
          fill_us += until - c->at;
          if (fill_first < 0) fill_first = c->at;
        } else {
          ++part_frames;
          part_us += until - c->at;
        }
        snprintf(lines[nlines++], sizeof lines[0], "FRAME %d %.1f %s changed %d flat %d", ring.no, c->at / 1000.0, kind,
                 changed, flat);
      }
      snprintf(name, sizeof name, "r%02d-%.1f-%s", ring.no, c->at / 1000.0, kind);
      dump(name, c->px);
    }
    free(mask);
  }
  const size_t centre = (size_t)(rh / 2) * rw + rw / 2;
  const long long pixel = ring.first > 0 ? pixel_first_between(ring.first - 50000, end_at + 1, base[centre] & 0xffffff,
                                                                behind[centre] & 0xffffff)
                                         : -1;
#define MS(t) ((t) < 0 ? -1.0 : (t) / 1000.0)
  printf("RING %d start %.1f first %.1f card %.1f gone %.1f fill_frames %d fill_ms %.1f part_frames %d part_ms %.1f "
         "after_frames %d fill_first %.1f pixel %.1f copies %d still %d behind_changes %d behind_last %.1f before_up %d window 0x%lx\n",
         ring.no, MS(ring.start), MS(ring.first), MS(card_at), MS(ring.gone), fill_frames, fill_us / 1000.0, part_frames,
         part_us / 1000.0, after_frames, MS(fill_first), MS(pixel), nkept, (int)(still * 1000 / npx),
         ring.behind_changes, MS(ring.behind_last), ring.before_up_at_start, (unsigned long)ring.card);
#undef MS
  for (int i = 0; i < nlines; ++i) puts(lines[i]);
  fflush(stdout);
  for (int k = 0; k < nkept; ++k) free(kept[k].px);
  nkept = 0;
  ring.state = kJudged;
}

/* The latest copies, to find what stood at a start read a little late. */
static Copy history[kHistory];
static int history_next;

static const uint32_t *stood_at(long long at, const uint32_t *fallback) {
  const Copy *best = NULL;
  for (int i = 0; i < kHistory; ++i)
    if (history[i].px && history[i].at < at && (!best || history[i].at > best->at)) best = &history[i];
  return best ? best->px : fallback;
}

static void begin_ring(long long start, const uint32_t *last) {
  if (ring.no > 0 && ring.state != kJudged) judge(start);
  last_card = ring.card;
  memcpy(behind, stood_at(start, last), npx * 4);
  memcpy(base, behind, npx * 4);
  /* The windows over the centre at the start: those of the earliest change after it, if any. */
  memcpy(ring.at_start, over, sizeof over);
  ring.n_at_start = n_over;
  long long first_after = -1;
  for (int i = 0; i < kHistory; ++i) {
    if (over_before[i].until <= start || (first_after >= 0 && over_before[i].until >= first_after)) continue;
    first_after = over_before[i].until;
    memcpy(ring.at_start, over_before[i].ids, sizeof over);
    ring.n_at_start = over_before[i].n;
  }
  ring.before_up_at_start = last_card && ring.n_at_start > 0 && ring.at_start[0] == last_card;
  ring.card = 0;
  ++ring.no;
  ring.state = kWaiting;
  ring.start = start;
  ring.first = ring.gone = ring.behind_last = -1;
  ring.behind_changes = 0;
}

/* ---- the windows over the centre */

static int was_over_at_start(Window w) {
  for (int i = 0; i < ring.n_at_start; ++i)
    if (ring.at_start[i] == w) return 1;
  return 0;
}

static int xerror_ignored(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e; /* a window gone between the list and the look at it */
  return 0;
}

/* Reads which viewable top-level windows cover the centre, topmost first. */
static void read_windows(Display *d, Window root) {
  Window r, parent, *kids = NULL, was[64];
  unsigned n = 0;
  const int n_was = n_over;
  memcpy(was, over, sizeof was);
  n_over = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) n = 0;
  const int cx = rx + rw / 2, cy = ry + rh / 2;
  for (int i = (int)n - 1; i >= 0 && n_over < 64; --i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.class == InputOnly) continue;
    if (cx >= a.x && cx < a.x + a.width + 2 * a.border_width && cy >= a.y && cy < a.y + a.height + 2 * a.border_width)
      over[n_over++] = kids[i];
  }
  if (kids) XFree(kids);
  if (n_over != n_was || memcmp(over, was, sizeof(Window) * (size_t)n_over) != 0) {
    over_before[over_before_next].until = mono_us();
    memcpy(over_before[over_before_next].ids, was, sizeof was);
    over_before[over_before_next].n = n_was;
    over_before_next = (over_before_next + 1) % kHistory;
  }
}

/* Reports of the windows read so far: any means the windows have to be read again. */
static int windows_moved(Display *d) {
  int moved = 0;
  while (XEventsQueued(d, QueuedAlready) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    moved = 1;
  }
  return moved;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: screen_probe <x> <y> <width> <height> <marks file> [analysis ms]\n");
    return 2;
  }
  rx = atoi(argv[1]);
  ry = atoi(argv[2]);
  rw = atoi(argv[3]);
  rh = atoi(argv[4]);
  FILE *marks_file = fopen(argv[5], "r");
  if (!marks_file) {
    fprintf(stderr, "screen_probe: cannot read the marks file %s\n", argv[5]);
    return 2;
  }
  const long long analysis_us = (argc > 6 ? atoll(argv[6]) : 5000) * 1000;
  npx = (size_t)rw * rh;
  if (rw <= 0 || rh <= 0 || npx > (1u << 18)) {
    fprintf(stderr, "screen_probe: the rectangle must be 1 to 262144 pixels\n");
    return 2;
  }
  display_name = getenv("DISPLAY");
  XInitThreads();
  Display *d = XOpenDisplay(display_name);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "screen_probe: no X display with shared memory\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm;
  XImage *img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, &shm, rw, rh);
  if (!img || img->bits_per_pixel != 32) {
    fprintf(stderr, "screen_probe: needs a 24-bit screen\n");
    return 1;
  }
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, NULL);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  pthread_t pixel;
  pthread_create(&pixel, NULL, pixel_thread, NULL);

  behind = malloc(npx * 4);
  base = calloc(npx, 4);
  XSetErrorHandler(xerror_ignored);
  XSelectInput(d, RootWindow(d, screen), SubstructureNotifyMask);
  int windows_due = 1;
  uint32_t *last = malloc(npx * 4), *now = malloc(npx * 4);
  int have_last = 0, next_mark = 0;
  long long next = mono_us(), marks_read = 0;
  printf("PROBE region %d %d %d %d every 2 ms, CLOCK_MONOTONIC ms\n", rx, ry, rw, rh);
  fflush(stdout);
  while (!stopping) {
    /* The windows as they stand, read again until no report came while they were read; then the
     * copy, which is used only when no report came before it either: it shows those windows. */
    while (windows_due) {
      read_windows(d, RootWindow(d, screen));
      XSync(d, False);
      windows_due = windows_moved(d);
    }
    if (!XShmGetImage(d, RootWindow(d, screen), img, rx, ry, AllPlanes)) break;
    const long long at = mono_us();
    if (windows_moved(d)) {
      /* Reported while the copy was taken: it shows the windows as they were before or after the
       * report, which is the same over the centre unless the topmost one changed. */
      const Window was = n_over > 0 ? over[0] : 0;
      do {
        read_windows(d, RootWindow(d, screen));
        XSync(d, False);
      } while (windows_moved(d));
      if ((n_over > 0 ? over[0] : 0) != was) continue;
    }
    for (int y = 0; y < rh; ++y) memcpy(now + (size_t)y * rw, img->data + (size_t)y * img->bytes_per_line, (size_t)rw * 4);
    if (at - marks_read >= 20000) {
      read_marks(marks_file);
      marks_read = at;
    }
    const int changed = !have_last || memcmp(now, last, npx * 4) != 0;
    if (!have_last) {
      memcpy(behind, now, npx * 4);
      memcpy(last, now, npx * 4);
      have_last = 1;
    }
    /* Every ring whose start has come opens its record, judging the one before. */
    while (next_mark < nmarks && marks[next_mark] <= at) begin_ring(marks[next_mark++], last);
    const Window top = n_over > 0 ? over[0] : 0;
    if (ring.no == 0) {
      memcpy(behind, now, npx * 4); /* before the first ring: whatever stands there */
    } else if (ring.state == kWaiting) {
      if (!ring.card && top && !was_over_at_start(top)) ring.card = top;
      if (ring.card && top == ring.card && differ_permille(now, behind, NULL) > 0) {
        ring.state = kShowing;
        ring.first = at;
        memcpy(base, behind, npx * 4);
      } else if (changed && (!ring.card || top != ring.card)) {
        /* Not this ring's card: the card before leaving, or a change behind. */
        memcpy(behind, now, npx * 4);
        ++ring.behind_changes;
        ring.behind_last = at;
      }
    } else if (ring.state == kShowing && top != ring.card) {
      ring.gone = at;
      judge(at);
    } else if (ring.state == kJudged && ring.first > 0 && ring.gone < 0 && top != ring.card) {
      ring.gone = at; /* gone after it was judged */
    }
    if (ring.state == kShowing) {
      if (at - ring.first >= analysis_us) {
        judge(at);
      } else if ((changed || nkept == 0) && nkept < kMaxKept) {
        kept[nkept].at = at;
        kept[nkept].px = malloc(npx * 4);
        memcpy(kept[nkept].px, now, npx * 4);
        ++nkept;
      }
    }
    if (changed) {
      Copy *h = &history[history_next];
      history_next = (history_next + 1) % kHistory;
      if (!h->px) h->px = malloc(npx * 4);
      memcpy(h->px, now, npx * 4);
      h->at = at;
    }
    memcpy(last, now, npx * 4);
    next += 2000;
    if (next < mono_us()) next = mono_us();
    sleep_until_us(next);
  }
  if (ring.no > 0 && ring.state != kJudged) judge(mono_us());
  pthread_join(pixel, NULL);
  XShmDetach(d, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
  return 0;
}
