// A loopback image host for benchmarks, fast enough that the client is always what is measured:
// a few threads, each an epoll loop, HTTP/1.1 keep-alive. Every POST to /api/1/upload is answered
// with a success reply whose addresses are unique to that upload; GET /images/... gets a 1x1 PNG
// for thumbnails.
// Request bodies are counted and thrown away, never kept.
//
//   corvane-bench-host [--port N] [--threads T]
//
// Prints "listening PORT" on standard output once it accepts connections. A line "stats" on
// standard input answers {"uploads":U,"images":I,"connections":C,"errors":E}; it exits when
// standard input ends, or on SIGTERM or SIGINT.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_HEADER = 16384, READ_CHUNK = 65536, MAX_EVENTS = 256 };

// The sample success reply of the upload API, with %1$s the base address, %2$s the image name
// and %3$s the short identifier.
static const char REPLY_FORMAT[] =
    "{\"status_code\":200,\"success\":{\"message\":\"file uploaded\",\"code\":200},\"image\":{"
    "\"name\":\"%2$s\",\"extension\":\"png\",\"size\":4096,\"width\":64,\"height\":48,"
    "\"date\":\"2026-12-18 18:23:03\",\"date_gmt\":\"2026-12-18 21:23:03\",\"title\":\"%2$s\","
    "\"description\":null,\"nsfw\":0,\"storage_mode\":\"datefolder\","
    "\"md5\":\"2911821160330b9a5d101e8a324f69bb\",\"source_md5\":null,"
    "\"original_filename\":\"%2$s.png\",\"original_exifdata\":null,\"views\":0,\"category_id\":null,"
    "\"chain\":5,\"thumb_size\":458,\"medium_size\":0,\"frame_size\":0,\"expiration_date_gmt\":null,"
    "\"likes\":0,\"is_animated\":0,\"is_approved\":1,\"is_360\":0,\"duration\":0,\"type\":\"image\","
    "\"file\":{\"resource\":{\"type\":\"path\"}},\"id_encoded\":\"%3$s\",\"filename\":\"%2$s.png\","
    "\"mime\":\"image\\/png\",\"url\":\"%1$s\\/images\\/2026\\/12\\/18\\/%2$s.png\","
    "\"url_viewer\":\"%1$s\\/image\\/%3$s\",\"path_viewer\":\"\\/image\\/%3$s\","
    "\"url_short\":\"%1$s\\/image\\/%3$s\",\"image\":{\"filename\":\"%2$s.png\",\"name\":\"%2$s\","
    "\"mime\":\"image\\/png\",\"extension\":\"png\",\"url\":\"%1$s\\/images\\/2026\\/12\\/18\\/%2$s.png\","
    "\"size\":4096},\"thumb\":{\"filename\":\"%2$s.th.png\",\"name\":\"%2$s.th\",\"mime\":\"image\\/png\","
    "\"extension\":\"png\",\"url\":\"%1$s\\/images\\/2026\\/12\\/18\\/%2$s.th.png\",\"size\":458},"
    "\"url_frame\":\"\",\"size_formatted\":\"4 KB\",\"medium\":{\"filename\":null,\"name\":null,"
    "\"mime\":null,\"extension\":null,\"url\":null},\"duration_time\":\"\","
    "\"display_url\":\"%1$s\\/images\\/2026\\/12\\/18\\/%2$s.png\",\"display_width\":64,"
    "\"display_height\":48,\"views_label\":\"views\",\"likes_label\":\"likes\","
    "\"how_long_ago\":\"moments ago\",\"date_fixed_peer\":\"2026-12-18 21:23:03\","
    "\"title_truncated\":\"%2$s\",\"title_truncated_html\":\"%2$s\",\"is_use_loader\":false,"
    "\"display_title\":\"%2$s\",\"delete_url\":\"%1$s\\/image\\/%3$s\\/delete\\/79106ebb8f0e5f35\"},"
    "\"status_txt\":\"OK\"}";

static const unsigned char PNG_1X1[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
    0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0xf8, 0xcf,
    0x00, 0x00, 0x03, 0x04, 0x01, 0x00, 0x9b, 0x4f, 0x2d, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

struct conn {
  int fd;
  char head[MAX_HEADER];
  size_t head_len;
  long long body_left;  // bytes of the current request's body still to skip; -1 while reading headers
  int close_after;
  int closing;  // no more requests: close once the answers are out
  uint32_t events;  // what epoll watches for now
  int is_upload;
  int is_image;
  char *out;
  size_t out_len, out_sent, out_cap;
};

static char base_url[64];
static atomic_ullong uploads, images, connections, errors;

static void die(const char *what) {
  perror(what);
  exit(1);
}


static void out_append(struct conn *c, const void *data, size_t len) {
  if (c->out_len + len > c->out_cap) {
    size_t cap = c->out_cap ? c->out_cap : 8192;
    while (cap < c->out_len + len) cap *= 2;
    char *grown = realloc(c->out, cap);
    if (!grown) die("realloc");
    c->out = grown;
    c->out_cap = cap;
  }
  memcpy(c->out + c->out_len, data, len);
  c->out_len += len;
}

static void respond(struct conn *c, int status, const char *type, const void *body, size_t len) {
  char head[256];
  const char *reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  int n = snprintf(head, sizeof head,
                   "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s\r\n", status, reason,
                   type, len, c->close_after ? "Connection: close\r\n" : "");
  out_append(c, head, (size_t)n);
  out_append(c, body, len);
}

static void answer_request(struct conn *c) {
  if (c->is_upload) {
    unsigned long long seq = atomic_fetch_add_explicit(&uploads, 1, memory_order_relaxed) + 1;
    char name[40], id[24], body[sizeof REPLY_FORMAT + 40 * 64];
    snprintf(name, sizeof name, "bench%llu", seq);
    snprintf(id, sizeof id, "b%llx", seq);
    int n = snprintf(body, sizeof body, REPLY_FORMAT, base_url, name, id);
    respond(c, 200, "application/json; charset=utf-8", body, (size_t)n);
  } else if (c->is_image) {
    atomic_fetch_add_explicit(&images, 1, memory_order_relaxed);
    respond(c, 200, "image/png", PNG_1X1, sizeof PNG_1X1);
  } else {
    atomic_fetch_add_explicit(&errors, 1, memory_order_relaxed);
    respond(c, 404, "text/plain", "not found\n", 10);
  }
}

// The value of header `name` in the header block, or NULL; the value ends at "\r\n".
static const char *header_value(const char *head, const char *name) {
  size_t len = strlen(name);
  for (const char *line = strstr(head, "\r\n"); line; line = strstr(line, "\r\n")) {
    line += 2;
    if (strncasecmp(line, name, len) == 0 && line[len] == ':') {
      const char *v = line + len + 1;
      while (*v == ' ' || *v == '\t') v++;
      return v;
    }
  }
  return NULL;
}

// Reads the request line and headers in c->head (NUL-terminated, ending in the blank line).
// Returns 0 when the request is one this host serves, -1 when the connection should be dropped.
static int parse_head(struct conn *c) {
  char method[8], target[512];
  int minor = 1;
  if (sscanf(c->head, "%7s %511s HTTP/1.%d", method, target, &minor) < 2) return -1;
  const char *te = header_value(c->head, "Transfer-Encoding");
  if (te && strncasecmp(te, "identity", 8) != 0) return -1;  // chunked bodies: not needed by curl's uploads
  const char *cl = header_value(c->head, "Content-Length");
  c->body_left = cl ? strtoll(cl, NULL, 10) : 0;
  if (c->body_left < 0) return -1;
  const char *conn = header_value(c->head, "Connection");
  c->close_after = minor == 0 || (conn && strncasecmp(conn, "close", 5) == 0);
  const char *expect = header_value(c->head, "Expect");
  if (expect && strncasecmp(expect, "100-continue", 12) == 0)
    out_append(c, "HTTP/1.1 100 Continue\r\n\r\n", 25);
  c->is_upload = strcmp(method, "POST") == 0 && strncmp(target, "/api/1/upload", 13) == 0 &&
                 (target[13] == '\0' || target[13] == '?');
  c->is_image = strcmp(method, "GET") == 0 && strncmp(target, "/images/", 8) == 0;
  return 0;
}

// Feeds received bytes through the request parser; answers each request once its body is in.
static int consume(struct conn *c, const char *data, size_t len) {
  while (len > 0) {
    if (c->body_left < 0) {
      size_t room = MAX_HEADER - 1 - c->head_len;
      size_t take = len < room ? len : room;
      memcpy(c->head + c->head_len, data, take);
      size_t before = c->head_len;
      c->head_len += take;
      c->head[c->head_len] = '\0';
      // Search from a little before the new bytes: the blank line may straddle two reads.
      size_t from = before > 3 ? before - 3 : 0;
      char *end = strstr(c->head + from, "\r\n\r\n");
      if (!end) {
        if (c->head_len >= MAX_HEADER - 1) return -1;
        return 0;
      }
      size_t head_bytes = (size_t)(end + 4 - c->head);
      c->head[head_bytes - 2] = '\0';
      if (parse_head(c) < 0) return -1;
      size_t used = head_bytes - before;
      data += used;
      len -= used;
      c->head_len = 0;
    } else {
      size_t skip = (long long)len < c->body_left ? len : (size_t)c->body_left;
      c->body_left -= (long long)skip;
      data += skip;
      len -= skip;
    }
    if (c->body_left == 0) {
      answer_request(c);
      c->body_left = -1;
      if (c->close_after) return 1;
    }
  }
  return 0;
}

static void close_conn(int ep, struct conn *c) {
  epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
  close(c->fd);
  free(c->out);
  free(c);
}

// Writes what is pending; returns -1 on a dead peer, 1 when everything is out.
static int flush_out(struct conn *c) {
  while (c->out_sent < c->out_len) {
    ssize_t n = send(c->fd, c->out + c->out_sent, c->out_len - c->out_sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      return -1;
    }
    c->out_sent += (size_t)n;
  }
  c->out_len = c->out_sent = 0;
  return 1;
}

static void serve_stdin(void) {
  static char line[256];
  static size_t len;
  ssize_t n = read(0, line + len, sizeof line - 1 - len);
  if (n <= 0) exit(0);
  len += (size_t)n;
  line[len] = '\0';
  char *nl;
  while ((nl = strchr(line, '\n'))) {
    *nl = '\0';
    if (strcmp(line, "stats") == 0) {
      printf("{\"uploads\":%llu,\"images\":%llu,\"connections\":%llu,\"errors\":%llu}\n",
             (unsigned long long)uploads, (unsigned long long)images, (unsigned long long)connections,
             (unsigned long long)errors);
      fflush(stdout);
    }
    size_t rest = len - (size_t)(nl + 1 - line);
    memmove(line, nl + 1, rest + 1);
    len = rest;
  }
  if (len == sizeof line - 1) len = 0;
}

// One thread's event loop over its own listening socket; the kernel spreads new connections
// over the threads' sockets (SO_REUSEPORT).
static void *serve(void *arg) {
  int ls = *(int *)arg;
  int ep = epoll_create1(0);
  if (ep < 0) die("epoll_create1");
  static char listener_tag;
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &listener_tag};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev) < 0) die("epoll_ctl");
  int one = 1;
  char *buf = malloc(READ_CHUNK);
  if (!buf) die("malloc");
  struct epoll_event events[MAX_EVENTS];
  for (;;) {
    int n = epoll_wait(ep, events, MAX_EVENTS, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("epoll_wait");
    }
    for (int i = 0; i < n; i++) {
      if (events[i].data.ptr == &listener_tag) {
        for (;;) {
          int fd = accept4(ls, NULL, NULL, SOCK_NONBLOCK);
          if (fd < 0) break;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          struct conn *c = calloc(1, sizeof *c);
          if (!c) die("calloc");
          c->fd = fd;
          c->body_left = -1;
          c->events = EPOLLIN | EPOLLRDHUP;
          struct epoll_event cev = {.events = c->events, .data.ptr = c};
          if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev) < 0) die("epoll_ctl");
          atomic_fetch_add_explicit(&connections, 1, memory_order_relaxed);
        }
        continue;
      }
      struct conn *c = events[i].data.ptr;
      int done = c->closing;
      if (!done && (events[i].events & EPOLLIN)) {
        // One read an event: a level-triggered socket with more to read reports again.
        ssize_t got = recv(c->fd, buf, READ_CHUNK, 0);
        if (got == 0) {
          done = 1;
        } else if (got < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) done = 1;
        } else {
          int r = consume(c, buf, (size_t)got);
          if (r < 0) atomic_fetch_add_explicit(&errors, 1, memory_order_relaxed);
          if (r != 0) done = 1;
        }
      } else if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        done = 1;
      }
      int flushed = flush_out(c);
      if (flushed < 0 || (done && flushed == 1) || (events[i].events & EPOLLERR)) {
        close_conn(ep, c);
        continue;
      }
      // A peer that stops reading gets its answers when it reads again.
      uint32_t want = done ? EPOLLOUT : EPOLLIN | EPOLLRDHUP | (flushed ? 0u : EPOLLOUT);
      if (done) c->closing = 1;
      if (want != c->events) {
        c->events = want;
        struct epoll_event cev = {.events = want, .data.ptr = c};
        epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &cev);
      }
    }
  }
  return NULL;
}

static int listen_on(int port) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (ls < 0) die("socket");
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(ls, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, (struct sockaddr *)&addr, sizeof addr) < 0) die("bind");
  if (listen(ls, 1024) < 0) die("listen");
  return ls;
}

int main(int argc, char **argv) {
  int port = 0, threads = 2;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = atoi(argv[++i]);
    } else {
      threads = 0;
      break;
    }
  }
  if (threads < 1 || threads > 64) {
    fprintf(stderr, "usage: %s [--port N] [--threads T]\n", argv[0]);
    return 2;
  }

  // Signals go to the signalfd below, in every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, NULL);
  int sfd = signalfd(-1, &stop, SFD_NONBLOCK);
  if (sfd < 0) die("signalfd");

  int *sockets = calloc((size_t)threads, sizeof *sockets);
  if (!sockets) die("calloc");
  sockets[0] = listen_on(port);
  struct sockaddr_in addr;
  socklen_t alen = sizeof addr;
  if (getsockname(sockets[0], (struct sockaddr *)&addr, &alen) < 0) die("getsockname");
  port = ntohs(addr.sin_port);
  for (int t = 1; t < threads; t++) sockets[t] = listen_on(port);
  // Allowed-host rules take host names, never addresses.
  snprintf(base_url, sizeof base_url, "http:\\/\\/localhost:%d", port);
  for (int t = 0; t < threads; t++) {
    pthread_t id;
    if (pthread_create(&id, NULL, serve, &sockets[t]) != 0) die("pthread_create");
    pthread_detach(id);
  }

  int ep = epoll_create1(0);
  if (ep < 0) die("epoll_create1");
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = sfd};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &ev) < 0) die("epoll_ctl");
  ev.data.fd = 0;
  int watch_stdin = epoll_ctl(ep, EPOLL_CTL_ADD, 0, &ev) == 0;  // a terminal or /dev/null may refuse

  printf("listening %d\n", port);
  fflush(stdout);
  for (;;) {
    struct epoll_event got;
    int n = epoll_wait(ep, &got, 1, -1);
    if (n < 0 && errno != EINTR) die("epoll_wait");
    if (n <= 0) continue;
    if (got.data.fd == sfd) return 0;
    if (watch_stdin) serve_stdin();
  }
}
