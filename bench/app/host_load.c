// Load client for the benchmark host: C keep-alive connections on loopback, each sending upload
// requests of a multipart body of K KiB one after another, as many as asked in all. Prints one
// JSON line: requests, connections, seconds and requests per second. Any answer other than a 200
// with a JSON body fails the run.
//
//   corvane-bench-host-load --port P [--requests 100000] [--connections 10] [--kib 4]
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Builds one upload request in memory and replays the same bytes over blocking sockets from a
// single thread, with epoll used only to learn which socket has an answer to read. Each connection
// has one request in flight: main sends the first right after connecting, and the next goes out
// only when complete_response has found a whole answer in that client's buffer. The counters
// started and answered steer the run, the first limiting sends and the second ending the loop.
// build_request must run before any send.
enum { MAX_CONNS = 1024, IN_CAP = 1 << 16 };

// The buffer in holds received bytes not yet taken as an answer. in_len stays at or below IN_CAP -
// 1, which leaves a byte for the terminator.
struct client {
  int fd;
  size_t sent;
  char in[IN_CAP];
  size_t in_len;
};

// Written once by build_request, then only read, so all connections share it. It has no
// terminating NUL and must be sent by request_len.
static char *request;
static size_t request_len;

static void die(const char *what) {
  perror(what);
  exit(1);
}

// The monotonic clock does not jump when the system time is set, so differences stay valid.
static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The multipart pieces are made before the HTTP head because Content-Length needs their summed
// size. With kib 4 the file part is 4096 bytes, and the text around it is added to that.
static void build_request(int port, int kib) {
  static const char boundary[] = "----corvanebenchboundary";
  size_t file_len = (size_t)kib * 1024;
  char *file = malloc(file_len);
  if (!file) die("malloc");
  memset(file, 'Z', file_len);
  char pre[512], post[64];
  int pre_len = snprintf(pre, sizeof pre,
                         "--%s\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n"
                         "00000000000000000000000000000000\r\n"
                         "--%s\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n"
                         "--%s\r\nContent-Disposition: form-data; name=\"source\"; filename=\"photo.jpg\"\r\n"
                         "Content-Type: image/jpeg\r\n\r\n",
                         boundary, boundary, boundary);
  int post_len = snprintf(post, sizeof post, "\r\n--%s--\r\n", boundary);
  size_t body_len = (size_t)pre_len + file_len + (size_t)post_len;
  char head[512];
  int head_len = snprintf(head, sizeof head,
                          "POST /api/1/upload HTTP/1.1\r\nHost: localhost:%d\r\nUser-Agent: bench\r\n"
                          "Accept: */*\r\nContent-Length: %zu\r\n"
                          "Content-Type: multipart/form-data; boundary=%s\r\n\r\n",
                          port, body_len, boundary);
  request_len = (size_t)head_len + body_len;
  request = malloc(request_len);
  if (!request) die("malloc");
  char *p = request;
  memcpy(p, head, (size_t)head_len), p += head_len;
  memcpy(p, pre, (size_t)pre_len), p += pre_len;
  memcpy(p, file, file_len), p += file_len;
  memcpy(p, post, (size_t)post_len);
  free(file);
}

// Length of one whole response at the start of the buffer, 0 while incomplete.
static size_t complete_response(struct client *c) {
  // Bytes of an earlier answer may remain past in_len, and the terminator keeps the string
  // searches from reading them.
  c->in[c->in_len] = '\0';
  char *end = strstr(c->in, "\r\n\r\n");
  if (!end) return 0;
  if (strncmp(c->in, "HTTP/1.1 200", 12) != 0) {
    fprintf(stderr, "unexpected answer: %.60s\n", c->in);
    exit(1);
  }
  char *cl = strcasestr(c->in, "\r\nContent-Length:");
  // A match beyond the blank line lies in the body, so it does not count as a header.
  if (!cl || cl > end) {
    fprintf(stderr, "answer without a length\n");
    exit(1);
  }
  // 17 is the length of the matched text: two for the line break, 14 for the name, one for the
  // colon. strtoul skips the space after it.
  size_t body = strtoul(cl + 17, NULL, 10);
  size_t total = (size_t)(end + 4 - c->in) + body;
  // At most 65535 bytes fit beside the terminator, so a longer answer could never become complete.
  if (total >= IN_CAP) {
    fprintf(stderr, "answer too long\n");
    exit(1);
  }
  if (c->in_len < total) return 0;
  if (strncmp(end + 4, "{\"status_code\":200", 18) != 0) {
    fprintf(stderr, "answer is not a success reply\n");
    exit(1);
  }
  return total;
}

int main(int argc, char **argv) {
  int port = 0, conns = 10, kib = 4;
  long requests = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--port") == 0) port = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--requests") == 0) requests = atol(argv[i + 1]);
    else if (strcmp(argv[i], "--connections") == 0) conns = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--kib") == 0) kib = atoi(argv[i + 1]);
    else port = 0, i = argc;
  }
  if (port <= 0 || conns <= 0 || conns > MAX_CONNS || requests <= 0 || kib < 0) {
    fprintf(stderr, "usage: %s --port P [--requests N] [--connections C] [--kib K]\n", argv[0]);
    return 2;
  }
  build_request(port, kib);

  int ep = epoll_create1(0);
  if (ep < 0) die("epoll_create1");
  struct client *clients = calloc((size_t)conns, sizeof *clients);
  if (!clients) die("calloc");
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long started = 0, answered = 0;
  int one = 1;
  // Timing starts before the connections are opened, so connecting counts towards the rate.
  double t0 = now();
  // With fewer requests than connections, only as many connections open as there are requests.
  for (int i = 0; i < conns && started < requests; i++) {
    struct client *c = &clients[i];
    c->fd = socket(AF_INET, SOCK_STREAM, 0);
    if (c->fd < 0) die("socket");
    if (connect(c->fd, (struct sockaddr *)&addr, sizeof addr) < 0) die("connect");
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = c};
    if (epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) < 0) die("epoll_ctl");
    // Requests are small enough for the socket buffer: a blocking send is one call.
    if (send(c->fd, request, request_len, MSG_NOSIGNAL) != (ssize_t)request_len) die("send");
    started++;
  }
  struct epoll_event events[64];
  while (answered < requests) {
    // The timeout restarts at each wait, so it limits silence across all connections, not the
    // length of the run.
    int n = epoll_wait(ep, events, 64, 10000);
    if (n == 0) {
      fprintf(stderr, "no answer for 10 s (%ld of %ld answered)\n", answered, requests);
      return 1;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      die("epoll_wait");
    }
    for (int i = 0; i < n; i++) {
      struct client *c = events[i].data.ptr;
      ssize_t got = recv(c->fd, c->in + c->in_len, IN_CAP - 1 - c->in_len, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        fprintf(stderr, "the host closed a connection\n");
        return 1;
      }
      c->in_len += (size_t)got;
      size_t whole;
      while ((whole = complete_response(c)) > 0) {
        answered++;
        memmove(c->in, c->in + whole, c->in_len - whole);
        c->in_len -= whole;
        // With 100 requests on 10 connections, setup sends 10, the first 90 answers each trigger
        // another, and the last 10 trigger none.
        if (started < requests) {
          if (send(c->fd, request, request_len, MSG_NOSIGNAL) != (ssize_t)request_len) die("send");
          started++;
        }
      }
    }
  }
  double seconds = now() - t0;
  printf("{\"requests\":%ld,\"connections\":%d,\"kib\":%d,\"seconds\":%.4f,\"rate\":%.0f}\n", requests, conns,
         kib, seconds, (double)requests / seconds);
  return 0;
}
