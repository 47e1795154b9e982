// Side-by-side timing of Vellumar's routines against the closest OpenCV
// calls, single-threaded, on the same synthetic 2048 x 2048 picture (int32
// column-major for Vellumar, 8-bit row-major for OpenCV).
//
// Each pair is run interleaved (Vellumar, OpenCV, Vellumar, ...) after one
// warm-up call of each, and the median of the repetitions is reported.
// Memory-bound routines are timed against a floor instead: a memcpy, or an
// in-place read-and-write pass, over as many bytes as the routine must
// read and write, interleaved with the routine in the same way, with the
// caches flushed before every call of either.
//
// Prints markdown tables on stdout (progress on stderr).
//   peer_opencv [--reps N] [--filter TEXT] [--size N] [--timeout SECONDS]
//
// Every row runs in a child process of its own (SECONDS each, default
// 300), so a routine that crashes or hangs is reported on its row and the
// run goes on.
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture.h"
#include "routines.h"

#ifndef VELLUMAR_OPENCV_VERSION
#define VELLUMAR_OPENCV_VERSION CV_VERSION
#endif

namespace {

struct Options {
    int reps = 7;
    int size = 2048;
    std::string filter;
};
Options g_opt;

bool wanted(const std::string &name) {
    return g_opt.filter.empty() || name.find(g_opt.filter) != std::string::npos;
}

// Keeps a buffer's contents observable so that floor loops are not elided.
inline void touch(const void *p) { asm volatile("" : : "r"(p) : "memory"); }

// Reads 64 MiB (twice the last-level cache here) so that the next call
// starts from memory, not from cache.
void flush_caches() {
    static std::vector<unsigned char> buf(std::size_t(64) << 20, 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < buf.size(); i += 64) sum += buf[i];
    touch(&sum);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Job {
    std::function<void()> prep;  // untimed: restore inputs, flush caches
    std::function<void()> op;    // timed
};

double time_once(const Job &j) {
    if (j.prep) j.prep();
    auto t0 = std::chrono::steady_clock::now();
    j.op();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Medians (ms) of each job over reps interleaved repetitions (one
// untimed warm-up call of each first).
std::vector<double> interleave(const std::vector<const Job *> &jobs, int reps) {
    for (const Job *j : jobs) time_once(*j);
    std::vector<std::vector<double>> t(jobs.size());
    for (int r = 0; r < reps; ++r)
        for (std::size_t i = 0; i < jobs.size(); ++i) t[i].push_back(time_once(*jobs[i]));
    std::vector<double> m;
    for (const std::vector<double> &ti : t) m.push_back(median(ti));
    return m;
}

std::pair<double, double> interleave(const Job &a, const Job &b, int reps) {
    const std::vector<double> m = interleave({&a, &b}, reps);
    return {m[0], m[1]};
}

std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// ---- pictures ----------------------------------------------------------

struct Picture {
    int w, h, d;
    std::vector<int> v;  // column-major int32
    cv::Mat m;           // row-major 8-bit, BGR for colour
};

Picture make(int w, int h, int d) {
    Picture p{w, h, d, bench::make_picture(w, h, d), cv::Mat()};
    p.m = cv::Mat(h, w, d == 1 ? CV_8UC1 : CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < d; ++c) {
                int s = p.v[static_cast<std::size_t>(y) + static_cast<std::size_t>(h) * x +
                            static_cast<std::size_t>(h) * w * c];
                p.m.ptr<unsigned char>(y)[x * d + (d == 3 ? 2 - c : c)] =
                    static_cast<unsigned char>(s);
            }
    return p;
}

// Share of samples (in percent) where a Vellumar result (W x H x D,
// column-major) equals an OpenCV result (8-bit, BGR for colour).
double same_percent(const int *v, int w, int h, int d, const cv::Mat &m) {
    if (m.rows != h || m.cols != w || m.channels() != d) return -1;
    std::size_t same = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = m.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < d; ++c)
                same += v[static_cast<std::size_t>(y) + static_cast<std::size_t>(h) * x +
                          static_cast<std::size_t>(h) * w * c] ==
                        row[x * d + (d == 3 ? 2 - c : c)];
    }
    return 100.0 * same / (static_cast<double>(w) * h * d);
}

// ---- result tables -----------------------------------------------------

struct PeerRow {
    std::string name, peer;
    double v, o;
    double copy;  // ms of the copy that bounds the row, or < 0 for none
    std::string note;
    std::string failure;  // empty, or why the row has no times
};
struct FloorRow {
    std::string name;
    double v, floor;
    double mib;
    std::string floor_kind;
    std::string failure;
};
std::vector<PeerRow> g_peer;
std::vector<FloorRow> g_mem;

// What one row measures: two times, a number (the bytes of a memory row)
// and a note; failure says why there is nothing.
struct Measured {
    double a = 0, b = 0, extra = 0;
    std::string note, failure;
};

// Runs body in a child process, so that a routine that crashes or hangs
// (a family still being written) costs its own row only. A row gets
// g_timeout seconds.
unsigned g_timeout = 300;
Measured isolated(const std::function<Measured()> &body) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return body();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return body();
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(g_timeout);
        const Measured m = body();
        const std::string msg = fmt("%.17g ", m.a) + fmt("%.17g ", m.b) + fmt("%.17g\n", m.extra) + m.note;
        std::size_t done = 0;
        while (done < msg.size()) {
            const ssize_t k = write(fds[1], msg.data() + done, msg.size() - done);
            if (k <= 0) break;
            done += static_cast<std::size_t>(k);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t k = read(fds[0], buf, sizeof buf);
        if (k <= 0) break;
        got.append(buf, static_cast<std::size_t>(k));
    }
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    Measured m;
    if (WIFSIGNALED(st)) {
        m.failure = WTERMSIG(st) == SIGALRM ? "timed out" : std::string("crashed: ") + strsignal(WTERMSIG(st));
    } else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        m.failure = "failed";
    } else {
        const std::size_t nl = got.find('\n');
        if (nl == std::string::npos || std::sscanf(got.c_str(), "%lf %lf %lf", &m.a, &m.b, &m.extra) != 3)
            m.failure = "no result";
        else
            m.note = got.substr(nl + 1);
    }
    if (!m.failure.empty()) std::fprintf(stderr, "    %s\n", m.failure.c_str());
    return m;
}

// A pair, and when copy is given a third job interleaved with the two: a
// memcpy of the int32 bytes the routine reads, into a vector of its
// result's size, so that a row whose own bytes take about as long to move
// as the peer's whole call shows it, in the same run and under the same
// cache conditions.
void peer_run(const std::string &name, const std::string &call, const Job &v, const Job &o,
              const Job *copy, std::function<std::string()> note, int reps,
              std::function<void()> setup) {
    if (!wanted(name)) return;
    std::fprintf(stderr, "  %s\n", name.c_str());
    const Measured m = isolated([&] {
        if (setup) setup();
        Measured r;
        std::vector<const Job *> jobs{&v, &o};
        if (copy) jobs.push_back(copy);
        const std::vector<double> t = interleave(jobs, reps > 0 ? reps : g_opt.reps);
        r.a = t[0];
        r.b = t[1];
        r.extra = copy ? t[2] : -1;
        if (note) r.note = note();
        return r;
    });
    g_peer.push_back({name, call, m.a, m.b, m.failure.empty() ? m.extra : -1, m.note, m.failure});
}

void peer(const std::string &name, const std::string &call, const Job &v, const Job &o,
          std::function<std::string()> note = {}, int reps = 0, std::function<void()> setup = {}) {
    peer_run(name, call, v, o, nullptr, note, reps, setup);
}

void peer_bounded(const std::string &name, const std::string &call, const Job &v, const Job &o,
                  const Job &copy, std::function<std::string()> note) {
    peer_run(name, call, v, o, &copy, note, 0, {});
}

// Memory-bound rows take a few ms each and are the most sensitive to other
// work on the machine, so they get more repetitions.
int mem_reps() { return std::max(15, 3 * g_opt.reps); }

// ---- floors --------------------------------------------------------------
//
// Each floor runs on the same buffers as the routine it is compared with,
// so both meet the same pages (and the same TLB and page-backing effects).

void floor_memcpy(void *dst, const void *src, std::size_t bytes) {
    std::memcpy(dst, src, bytes);
    touch(dst);
}

// Reads every int and writes it back changed.
void floor_inplace(void *buf, std::size_t bytes) {
    int *p = static_cast<int *>(buf);
    const std::size_t n = bytes / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) p[i] += 1;
    touch(p);
}

volatile int g_zero = 0;

// Two streams read, the first written back: the traffic of an in-place
// two-image operation.
void floor_two(int *a, const int *b, std::size_t n) {
    const int z = g_zero;
    for (std::size_t i = 0; i < n; ++i) a[i] ^= b[i] & z;
    touch(a);
}

// A plain copy loop: ordinary stores, so every written line is first read
// (glibc's memcpy of a buffer this large streams around the cache instead).
// Shown for reference: it is what a routine that writes through the cache
// can reach.
void plain_copy(int *dst, const int *src, std::size_t n) {
    const int z = g_zero;
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] ^ z;
    touch(dst);
}

// A copy loop with streaming stores: every written line goes to memory
// without being read first. Shown for reference: on some machines it moves
// the picture faster than the C library's memcpy.
void streaming_copy(int *dst, const int *src, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    _mm_sfence();
#endif
    for (; i < n; ++i) dst[i] = src[i];
    touch(dst);
}

// A memory-bound routine against its floor (an operation with the least
// traffic for the bytes the routine must read plus write), interleaved,
// caches flushed before every call of either.
void mem(const std::string &name, std::function<void()> prep, std::function<void()> op,
         std::function<void()> floor, std::function<std::size_t()> bytes, const char *floor_kind) {
    if (!wanted(name)) return;
    std::fprintf(stderr, "  %s\n", name.c_str());
    const Measured m = isolated([&] {
        Measured r;
        r.extra = static_cast<double>(bytes());
        Job v{[prep] {
                  if (prep) prep();
                  flush_caches();
              },
              op};
        Job f{[prep] {
                  if (prep) prep();
                  flush_caches();
              },
              floor};
        auto t = interleave(v, f, mem_reps());
        r.a = t.first;
        r.b = t.second;
        return r;
    });
    g_mem.push_back({name, m.a, m.b, m.extra / 1048576.0, floor_kind, m.failure});
}

void mem(const std::string &name, std::function<void()> prep, std::function<void()> op,
         std::function<void()> floor, std::size_t bytes, const char *floor_kind) {
    mem(name, prep, op, floor, [bytes] { return bytes; }, floor_kind);
}

// ---- the pairs -----------------------------------------------------------

void compute_pairs(const Picture &g, const Picture &col) {
    const int W = g.w, H = g.h;
    const std::size_t N = static_cast<std::size_t>(W) * H;
    std::vector<int> out(N * 4 * 3);  // room for a x2 scaling of a colour picture
    std::vector<int> work(N * 3);
    cv::Mat dst, tmp;
    int w = W, h = H, d1 = 1;
    // Some of these serve only the rows of families that are built.
    (void)w;
    (void)h;
    (void)d1;
    (void)work;
    (void)tmp;
    (void)col;
    // What moving a routine's own int32 bytes costs: its input picture
    // copied into a vector of the result's size (work, so that out keeps
    // the routine's result for the row's check).
    const Job grey_copy{nullptr, [&] { floor_memcpy(work.data(), g.v.data(), N * sizeof(int)); }};
    const Job colour_copy{nullptr,
                          [&] { floor_memcpy(work.data(), col.v.data(), 3 * N * sizeof(int)); }};
    (void)grey_copy;
    (void)colour_copy;

#ifdef VELLUMAR_HAVE_FILTERS
    if (bench::have(convolution)) {
        for (int k : {3, 7}) {
            std::vector<double> kern(static_cast<std::size_t>(k) * k);
            cv::Mat km(k, k, CV_64F);
            double sum = 0;
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) {
                    double di = i - k / 2, dj = j - k / 2;
                    double v = std::exp(-(di * di + dj * dj) / (0.3 * k * k)) * (1 + 0.1 * i);
                    kern[static_cast<std::size_t>(i) + static_cast<std::size_t>(k) * j] = v;
                    sum += v;
                }
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) {
                    double &v = kern[static_cast<std::size_t>(i) + static_cast<std::size_t>(k) * j];
                    v /= sum;
                    km.at<double>(i, j) = v;
                }
            std::string name = "convolution " + std::to_string(k) + "x" + std::to_string(k);
            peer_bounded(name, "cv::filter2D (replicated border)",
                 {nullptr,
                  [&, k] {
                      int kw = k, kh = k, off = 0;
                      convolution(const_cast<int *>(g.v.data()), &w, &h, &d1, kern.data(), &kw, &kh,
                                  &off, out.data());
                  }},
                 {nullptr,
                  [&] {
                      cv::filter2D(g.m, dst, -1, km, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
                  }},
                 grey_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 1, dst)); });
            if (k != 3) continue;
            peer_bounded(name + " (RGB)", "cv::filter2D (replicated border), 3 channels",
                 {nullptr,
                  [&, k] {
                      int ww = W, hh = H, d3 = 3, kw = k, kh = k, off = 0;
                      convolution(const_cast<int *>(col.v.data()), &ww, &hh, &d3, kern.data(), &kw,
                                  &kh, &off, out.data());
                  }},
                 {nullptr,
                  [&] {
                      cv::filter2D(col.m, dst, -1, km, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
                  }},
                 colour_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 3, dst)); });
        }
    }
    if (bench::have(block_median_filter)) {
        for (int s : {3, 5}) {
            peer_bounded("block_median_filter " + std::to_string(s) + " (grey)",
                 "cv::medianBlur " + std::to_string(s),
                 {nullptr,
                  [&, s] {
                      int ss = s;
                      block_median_filter(const_cast<int *>(g.v.data()), &w, &h, &d1, &ss,
                                          out.data());
                  }},
                 {nullptr, [&, s] { cv::medianBlur(g.m, dst, s); }},
                 grey_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 1, dst)); });
        }
    }
    {
        cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        struct Win {
            const char *name;
            void (*fn)(int *, int *, int *, int *, int *, int *);
            bool dilate;
        } wins[] = {{"maximum_filter 3", maximum_filter, true},
                    {"minimum_filter 3", minimum_filter, false}};
        for (const Win &wf : wins) {
            if (!bench::have(wf.fn)) continue;
            auto fn = wf.fn;
            bool dil = wf.dilate;
            peer_bounded(wf.name, dil ? "cv::dilate 3x3" : "cv::erode 3x3",
                 {nullptr,
                  [&, fn] {
                      int s = 3;
                      fn(const_cast<int *>(g.v.data()), &w, &h, &d1, &s, out.data());
                  }},
                 {nullptr,
                  [&, dil] {
                      if (dil)
                          cv::dilate(g.m, dst, rect);
                      else
                          cv::erode(g.m, dst, rect);
                  }},
                 grey_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 1, dst)); });
        }
        struct Morph {
            const char *name;
            void (*fn)(int *, int *, int *, int *, int *, int *, int *);
            bool dilate;
        } morphs[] = {{"grayScaleDilation 3x3", grayScaleDilation, true},
                      {"grayScaleErosion 3x3", grayScaleErosion, false}};
        for (const Morph &mf : morphs) {
            if (!bench::have(mf.fn)) continue;
            auto fn = mf.fn;
            bool dil = mf.dilate;
            peer_bounded(mf.name, dil ? "cv::dilate 3x3" : "cv::erode 3x3",
                 {nullptr,
                  [&, fn] {
                      int se[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, sw = 3, sh = 3;
                      fn(const_cast<int *>(g.v.data()), &w, &h, se, &sw, &sh, out.data());
                  }},
                 {nullptr,
                  [&, dil] {
                      if (dil)
                          cv::dilate(g.m, dst, rect);
                      else
                          cv::erode(g.m, dst, rect);
                  }},
                 grey_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 1, dst)); });
        }
    }
#endif

#ifdef VELLUMAR_HAVE_GEOMETRY
    {
        // The routines' inverse map: source column/row from result (xr, yr),
        // same frame size, centre (W/2, H/2).
        const double theta = 0.5;
        const double ct = std::cos(theta), st = std::sin(theta);
        const double cx = W / 2, cy = H / 2, xoff = 0, yoff = 0;
        cv::Mat M = (cv::Mat_<double>(2, 3) << ct, st, cx - ct * (xoff + cx) - st * (yoff + cy),
                     -st, ct, cy + st * (xoff + cx) - ct * (yoff + cy));
        struct Rot {
            const char *name;
            void (*fn)(int *, int *, int *, int *, double *, int *, int *, int *);
            int interp;
            const char *call;
        } rots[] = {
            {"rotateByNearestNeighbor 0.5 rad", rotateByNearestNeighbor, cv::INTER_NEAREST,
             "cv::warpAffine INTER_NEAREST"},
            {"rotateByBilinear 0.5 rad", rotateByBilinear, cv::INTER_LINEAR,
             "cv::warpAffine INTER_LINEAR"},
            {"rotateByCubic 0.5 rad", rotateByCubic, cv::INTER_CUBIC, "cv::warpAffine INTER_CUBIC"},
        };
        for (const Rot &r : rots) {
            if (!bench::have(r.fn)) continue;
            auto fn = r.fn;
            int interp = r.interp;
            peer_bounded(r.name, r.call,
                 {nullptr,
                  [&, fn] {
                      double th = theta;
                      int rw = W, rh = H;
                      fn(const_cast<int *>(g.v.data()), &w, &h, &d1, &th, out.data(), &rw, &rh);
                  }},
                 {nullptr,
                  [&, interp] {
                      cv::warpAffine(g.m, dst, M, cv::Size(W, H), interp | cv::WARP_INVERSE_MAP,
                                     cv::BORDER_CONSTANT, cv::Scalar(0));
                  }},
                 grey_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 1, dst)); });
        }
        if (bench::have(rotateByBilinear)) {
            peer_bounded("rotateByBilinear 0.5 rad (RGB)", "cv::warpAffine INTER_LINEAR, 3 channels",
                 {nullptr,
                  [&] {
                      double th = theta;
                      int ww = W, hh = H, d3 = 3, rw = W, rh = H;
                      rotateByBilinear(const_cast<int *>(col.v.data()), &ww, &hh, &d3, &th,
                                       out.data(), &rw, &rh);
                  }},
                 {nullptr,
                  [&] {
                      cv::warpAffine(col.m, dst, M, cv::Size(W, H),
                                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                                     cv::Scalar::all(0));
                  }},
                 colour_copy,
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), W, H, 3, dst)); });
        }
        struct Scale {
            const char *name;
            void (*fn)(int *, int *, int *, int *, int *, double *, double *);
            int interp;
            const char *call;
        } scales[] = {
            {"scaleByNearestNeighbor x2", scaleByNearestNeighbor, cv::INTER_NEAREST,
             "cv::resize INTER_NEAREST"},
            {"scaleByBilinear x2", scaleByBilinear, cv::INTER_LINEAR, "cv::resize INTER_LINEAR"},
            {"scaleByCubic x2", scaleByCubic, cv::INTER_CUBIC, "cv::resize INTER_CUBIC"},
        };
        for (const Scale &s : scales) {
            if (!bench::have(s.fn)) continue;
            auto fn = s.fn;
            int interp = s.interp;
            peer(s.name, s.call,
                 {nullptr,
                  [&, fn] {
                      double sx = 2.0, sy = 2.0;
                      fn(const_cast<int *>(g.v.data()), &w, &h, &d1, out.data(), &sx, &sy);
                  }},
                 {nullptr, [&, interp] { cv::resize(g.m, dst, cv::Size(), 2.0, 2.0, interp); }},
                 [&] { return fmt("%.1f%% same", same_percent(out.data(), 2 * W, 2 * H, 1, dst)); });
        }
    }
#endif

#ifdef VELLUMAR_HAVE_EDGES
    if (bench::have(canny)) {
        // Thresholds chosen so that both detectors mark a similar number of
        // edge pixels on this picture (Vellumar's map is 20 x the gradient
        // magnitude, clipped to 255; OpenCV's is the L1 Sobel magnitude).
        const int vlo = 60, vhi = 150;
        const double olo = 50, ohi = 150;
        cv::Mat edges;
        peer("canny sigma 1", "cv::GaussianBlur sigma 1 + cv::Canny",
             {[&] { std::copy(g.v.begin(), g.v.end(), work.begin()); },
              [&] {
                  double sigma = 1.0;
                  int lo = vlo, hi = vhi;
                  canny(work.data(), &w, &h, &d1, &sigma, &lo, &hi);
              }},
             {nullptr,
              [&] {
                  cv::GaussianBlur(g.m, tmp, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REPLICATE);
                  cv::Canny(tmp, edges, olo, ohi);
              }},
             [&] {
                 std::size_t ve = 0;
                 for (std::size_t i = 0; i < N; ++i) ve += work[i] == 0;
                 return fmt("edge px: %.0f", static_cast<double>(ve)) +
                        fmt(" vs %.0f", static_cast<double>(cv::countNonZero(edges)));
             });
    }
#endif

#ifdef VELLUMAR_HAVE_CLUSTERING
    if (bench::have(kmeans)) {
        const int K = 8, passes = 10;
        cv::Mat samples;
        col.m.reshape(1, static_cast<int>(N)).convertTo(samples, CV_32F);
        cv::Mat labels, centers;
        peer("kmeans k 8, 10 passes (RGB)", "cv::kmeans 10 iterations, random centres",
             {[] { std::srand(1); },
              [&] {
                  int ww = W, hh = H, dd = 3, k = K, mp = passes, unused = 0;
                  kmeans(const_cast<int *>(col.v.data()), &ww, &hh, &dd, &k, &mp, &unused,
                         out.data());
              }},
             {[] { cv::theRNG().state = 0x12345678; },
              [&] {
                  cv::kmeans(samples, K, labels, cv::TermCriteria(cv::TermCriteria::COUNT, passes, 0),
                             1, cv::KMEANS_RANDOM_CENTERS, centers);
              }},
             {}, std::max(3, g_opt.reps / 2));
    }
#endif

#ifdef VELLUMAR_HAVE_IO
    {
        char dir_tmpl[] = "/tmp/vellumar-peer-XXXXXX";
        const char *dir = mkdtemp(dir_tmpl);
        if (dir) {
            std::string base(dir);
            struct Fmt {
                const char *ext;
                void (*rinfo)(char **, int *, int *, int *, int *);
                void (*rd)(char **, int *, int *);
                void (*wr)(char **, int *, int *, int *, int *, int *);
                std::vector<int> params;
                const char *rname, *wname;
            } fmts[] = {
                {".jpg", read_jpg_img_info, read_jpg_img, write_jpg_img,
                 {cv::IMWRITE_JPEG_QUALITY, 75}, "read_jpg_img (RGB)", "write_jpg_img (RGB)"},
                {".tif", read_tiff_img_info, read_tiff_img, write_tiff_img,
                 {cv::IMWRITE_TIFF_COMPRESSION, 8}, "read_tiff_img (RGB)",
                 "write_tiff_img (RGB)"},
            };
            for (const Fmt &f : fmts) {
                if (!bench::have(f.rinfo) || !bench::have(f.rd) || !bench::have(f.wr)) continue;
                if (!wanted(f.rname) && !wanted(f.wname)) continue;
                std::string in = base + "/in" + f.ext, vout = base + "/v" + f.ext,
                            cout = base + "/cv" + f.ext;
                auto rinfo = f.rinfo;
                auto rd = f.rd;
                auto wr = f.wr;
                cv::Mat img;
                // The file both sides read is written by Vellumar, in the
                // row's own process.
                auto write_input = [&, wr] {
                    int ww = W, hh = H, dd = 3, status = 0;
                    char *inp = const_cast<char *>(in.c_str());
                    wr(&inp, const_cast<int *>(col.v.data()), &ww, &hh, &dd, &status);
                };
                peer(f.rname, std::string("cv::imread of the same file"),
                     {nullptr,
                      [&, rinfo, rd] {
                          char *p = const_cast<char *>(in.c_str());
                          int iw = 0, ih = 0, id = 0, st = 0;
                          rinfo(&p, &iw, &ih, &id, &st);
                          rd(&p, work.data(), &st);
                      }},
                     {nullptr, [&] { img = cv::imread(in, cv::IMREAD_COLOR); }},
                     [&] { return fmt("%.1f%% same", same_percent(work.data(), W, H, 3, img)); },
                     0, write_input);
                std::vector<int> params = f.params;
                peer(f.wname, std::string("cv::imwrite") + (f.ext[1] == 'j' ? " quality 75" : " Deflate (Adobe tag)"),
                     {nullptr,
                      [&, wr] {
                          char *p = const_cast<char *>(vout.c_str());
                          int w3 = W, h3 = H, d3 = 3, st = 0;
                          wr(&p, const_cast<int *>(col.v.data()), &w3, &h3, &d3, &st);
                      }},
                     {nullptr, [&, params] { cv::imwrite(cout, col.m, params); }});
                std::remove(in.c_str());
                std::remove(vout.c_str());
                std::remove(cout.c_str());
            }
            rmdir(dir);
        }
    }
#endif
}

void memory_rows(const Picture &col) {
    const int W = col.w, H = col.h, D = col.d;
    const std::size_t S = col.v.size() * sizeof(int);
    std::vector<int> a(col.v), b(bench::make_picture(H, W, D));
    std::vector<int> out(static_cast<std::size_t>(W + 512) * (H + 512) * D);
    int w = W, h = H, d = D, status = 0;
    auto restore = [&] { std::memcpy(a.data(), col.v.data(), S); };
    // The floors, on the same buffers as the routines.
    auto copy = [&] { floor_memcpy(out.data(), a.data(), S); };
    auto pass = [&] { floor_inplace(a.data(), S); };
    auto two = [&] { floor_two(a.data(), b.data(), a.size()); };

    // Floors on their own.
    {  // always measured: the other rows are read against them
        std::fprintf(stderr, "  floors\n");
        auto t = interleave({flush_caches, [&] { floor_memcpy(out.data(), a.data(), S); }},
                            {flush_caches, [&] { floor_inplace(a.data(), S); }}, mem_reps());
        g_mem.push_back({"floor: memcpy of the int32 picture", t.first, t.first, 2.0 * S / 1048576.0,
                         "memcpy", ""});
        g_mem.push_back({"floor: in-place read-and-write pass", t.second, t.second,
                         2.0 * S / 1048576.0, "in-place pass", ""});
        auto c = interleave({flush_caches, [&] { plain_copy(out.data(), a.data(), a.size()); }},
                            {flush_caches, [&] { floor_memcpy(out.data(), a.data(), S); }},
                            mem_reps());
        g_mem.push_back({"reference: plain copy loop (no streaming stores)", c.first, c.second,
                         2.0 * S / 1048576.0, "memcpy", ""});
        auto n = interleave({flush_caches, [&] { streaming_copy(out.data(), a.data(), a.size()); }},
                            {flush_caches, [&] { floor_memcpy(out.data(), a.data(), S); }},
                            mem_reps());
        g_mem.push_back({"reference: streaming copy loop", n.first, n.second, 2.0 * S / 1048576.0,
                         "memcpy", ""});
    }

    struct Region {
        const char *name;
        void (*fn)(int *, int *, int *, int *, int *, int *, int *, int *, int *);
    } regions[] = {{"addition", addition},       {"difference", difference},
                   {"product", product},         {"division", division},
                   {"conjunction", conjunction}, {"disjunction", disjunction},
                   {"xdisjunction", xdisjunction}};
    for (const Region &r : regions) {
        if (!bench::have(r.fn)) continue;
        auto fn = r.fn;
        mem(r.name, restore, [&, fn] { fn(a.data(), &w, &h, &d, b.data(), &w, &h, &d, &status); },
            two, 3 * S, "two streams in, one out");
    }
    struct Flat {
        const char *name;
        void (*fn)(int *, int *, int *, int *, int *, int *);
    } flats[] = {{"average", average}, {"maximum", maximum}};
    for (const Flat &f : flats) {
        if (!bench::have(f.fn)) continue;
        auto fn = f.fn;
        mem(f.name, restore, [&, fn] { fn(a.data(), b.data(), &h, &w, &d, &status); }, two, 3 * S,
            "two streams in, one out");
    }

    int table[256];
    for (int i = 0; i < 256; ++i) table[i] = (i * 7 + 3) & 255;
    double f03 = 0.3, g22 = 2.2;
    int lo = 40, hi = 200, t128 = 128;
    struct Point {
        const char *name;
        std::function<void()> op;
        bool present;
    } points[] = {
        {"lookUpTable", [&] { lookUpTable(a.data(), &h, &w, &d, table); }, bench::have(lookUpTable)},
        {"negative", [&] { negative(a.data(), &h, &w, &d, &status); }, bench::have(negative)},
        {"decreaseIntensity 0.3", [&] { decreaseIntensity(a.data(), &f03, &h, &w, &d, &status); },
         bench::have(decreaseIntensity)},
        {"increaseIntensity 0.3", [&] { increaseIntensity(a.data(), &f03, &h, &w, &d, &status); },
         bench::have(increaseIntensity)},
        {"increaseContrast 40..200",
         [&] { increaseContrast(a.data(), &lo, &hi, &h, &w, &d, &status); },
         bench::have(increaseContrast)},
        {"decreaseContrast 40..200",
         [&] { decreaseContrast(a.data(), &lo, &hi, &h, &w, &d, &status); },
         bench::have(decreaseContrast)},
        {"threshold 128", [&] { threshold(a.data(), &t128, &h, &w, &d, &status); },
         bench::have(threshold)},
        {"imgGamma 2.2", [&] { imgGamma(a.data(), &g22, &h, &w, &d, &status); },
         bench::have(imgGamma)},
    };
    for (const Point &p : points)
        if (p.present) mem(p.name, restore, p.op, pass, 2 * S, "in-place pass");

#ifdef VELLUMAR_HAVE_GEOMETRY
    struct Sep {
        const char *name;
        void (*fn)(int *, int *, int *, int *, int *);
    } seps[] = {{"horizontalMirroring", horizontalMirroring},
                {"verticalMirroring", verticalMirroring},
                {"rotate90Clockwise", rotate90Clockwise},
                {"rotate90CounterClockwise", rotate90CounterClockwise}};
    for (const Sep &s : seps) {
        if (!bench::have(s.fn)) continue;
        auto fn = s.fn;
        mem(s.name, nullptr, [&, fn] { fn(a.data(), &w, &h, &d, out.data()); }, copy, 2 * S,
            "memcpy");
    }
    if (bench::have(crop)) {
        mem("crop centre W/2 x H/2", nullptr,
            [&] {
                int x0 = W / 4, y0 = H / 4, cw = W / 2, ch = H / 2;
                crop(a.data(), &w, &h, &d, &x0, &y0, &cw, &ch, out.data());
            },
            [&] { floor_memcpy(out.data(), a.data(), S / 4); }, 2 * S / 4, "memcpy");
    }
    if (bench::have(translate)) {
        mem("translate W/2 x H/2 block by (W/4, H/4)", restore,
            [&] {
                int x0 = 0, y0 = 0, x1 = W / 4, y1 = H / 4, bw = W / 2, bh = H / 2;
                translate(a.data(), &w, &h, &d, &x0, &y0, &x1, &y1, &bw, &bh);
            },
            // The block is read from one set of cache lines and written to
            // another: a copy of a quarter picture, not an in-place pass.
            [&] { floor_memcpy(out.data(), a.data(), S / 4); }, 2 * S / 4, "memcpy");
    }
#endif
#ifdef VELLUMAR_HAVE_FILTERS
    if (bench::have(padding)) {
        mem("padding to (W+512) x (H+512)", nullptr,
            [&] {
                int pw = W + 512, ph = H + 512;
                padding(a.data(), &w, &h, &d, &pw, &ph, out.data());
            },
            copy, 2 * S, "memcpy");
    }
    {
        // Grey spectrum (one channel) of complex doubles. The floor counts
        // the elements a mask zeroes, read and written once each.
        const std::size_t n = static_cast<std::size_t>(W) * H;
        std::vector<double> spectrum(2 * n, 1.0);
        struct Mask {
            const char *name;
            std::function<void(double *)> fn;
            bool present;
        } masks[] = {
            {"fft_highPass r 512",
             [&](double *p) {
                 int ww = W, hh = H, dd = 1, r = 512;
                 fft_highPass(p, &ww, &hh, &dd, &r);
             },
             bench::have(fft_highPass)},
            {"fft_lowPass r 512",
             [&](double *p) {
                 int ww = W, hh = H, dd = 1, r = 512;
                 fft_lowPass(p, &ww, &hh, &dd, &r);
             },
             bench::have(fft_lowPass)},
            {"fft_bandPass 256..768",
             [&](double *p) {
                 int ww = W, hh = H, dd = 1, r1 = 256, r2 = 768;
                 fft_bandPass(p, &ww, &hh, &dd, &r1, &r2);
             },
             bench::have(fft_bandPass)},
            {"fft_bandStop 256..768",
             [&](double *p) {
                 int ww = W, hh = H, dd = 1, r1 = 256, r2 = 768;
                 fft_bandStop(p, &ww, &hh, &dd, &r1, &r2);
             },
             bench::have(fft_bandStop)},
        };
        for (const Mask &m : masks) {
            if (!m.present) continue;
            auto fn = m.fn;
            std::size_t zeroed = 0;  // set in the row's own process, before timing
            mem(m.name, [&] { std::fill(spectrum.begin(), spectrum.end(), 1.0); },
                [&, fn] { fn(spectrum.data()); },
                [&] { floor_inplace(spectrum.data(), zeroed * 2 * sizeof(double)); },
                [&, fn] {
                    std::fill(spectrum.begin(), spectrum.end(), 1.0);
                    fn(spectrum.data());
                    zeroed = 0;
                    for (std::size_t i = 0; i < n; ++i)
                        zeroed += spectrum[2 * i] == 0.0 && spectrum[2 * i + 1] == 0.0;
                    return 2 * zeroed * 2 * sizeof(double);
                },
                "in-place pass");
        }
    }
#endif
}

void print_tables() {
    std::printf("- OpenCV %s, cv::getNumThreads() = %d; Vellumar single-threaded by design\n",
                VELLUMAR_OPENCV_VERSION, cv::getNumThreads());
    std::printf("- picture %d x %d (grey for the filters, geometry and Canny unless marked RGB; RGB "
                "for k-means, the files and the memory-bound rows), median of %d interleaved repetitions "
                "(k-means: %d, memory-bound rows: %d)\n\n",
                g_opt.size, g_opt.size, g_opt.reps, std::max(3, g_opt.reps / 2), mem_reps());
    std::printf("### Compute-bound pairs (ratio = Vellumar / OpenCV, target <= 1.0)\n\n");
    std::printf("| routine | OpenCV | Vellumar ms | OpenCV ms | ratio | target met | int32 copy ms "
                "| check |\n");
    std::printf("|---|---|---:|---:|---:|:---:|---:|---|\n");
    for (const PeerRow &r : g_peer)
        if (!r.failure.empty())
            std::printf("| %s | %s | - | - | - | no | - | %s |\n", r.name.c_str(), r.peer.c_str(),
                        r.failure.c_str());
        else
            std::printf("| %s | %s | %.2f | %.2f | %.2f | %s | %s | %s |\n", r.name.c_str(),
                        r.peer.c_str(), r.v, r.o, r.v / r.o, r.v <= r.o ? "yes" : "no",
                        r.copy >= 0 ? fmt("%.2f", r.copy).c_str() : "-", r.note.c_str());
    std::printf("\n### Memory-bound routines (ratio = time / floor, target <= 1.25)\n\n");
    std::printf("| routine | Vellumar ms | floor ms | ratio | target met | MiB read + written | floor |\n");
    std::printf("|---|---:|---:|---:|:---:|---:|---|\n");
    for (const FloorRow &r : g_mem) {
        if (!r.failure.empty()) {
            std::printf("| %s | - | - | - | no | - | %s |\n", r.name.c_str(), r.failure.c_str());
            continue;
        }
        bool is_floor = r.name.rfind("floor:", 0) == 0 || r.name.rfind("reference:", 0) == 0;
        std::printf("| %s | %.2f | %.2f | %.2f | %s | %.1f | %s |\n", r.name.c_str(), r.v, r.floor,
                    r.v / r.floor, is_floor ? "-" : (r.v <= 1.25 * r.floor ? "yes" : "no"), r.mib,
                    is_floor ? (fmt("%.1f GB/s", r.mib * 1048576.0 / (r.v * 1e6))).c_str()
                             : r.floor_kind.c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            g_opt.reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc)
            g_opt.size = std::max(16, std::atoi(argv[++i]));
        else if (a == "--filter" && i + 1 < argc)
            g_opt.filter = argv[++i];
        else if (a == "--timeout" && i + 1 < argc)
            g_timeout = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else {
            std::fprintf(stderr, "usage: %s [--reps N] [--size N] [--filter TEXT] [--timeout SECONDS]\n", argv[0]);
            return 2;
        }
    }
    cv::setNumThreads(1);
    std::fprintf(stderr, "OpenCV %s, %d thread(s); picture %d x %d, %d repetitions\n",
                 VELLUMAR_OPENCV_VERSION, cv::getNumThreads(), g_opt.size, g_opt.size, g_opt.reps);

    Picture grey = make(g_opt.size, g_opt.size, 1);
    Picture colour = make(g_opt.size, g_opt.size, 3);

    std::fprintf(stderr, "compute-bound pairs\n");
    compute_pairs(grey, colour);
    std::fprintf(stderr, "memory-bound routines\n");
    memory_rows(colour);
    print_tables();
    return 0;
}
