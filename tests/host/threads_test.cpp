// The thread budget: the cgroup quota read from copies of /proc and cgroup files (v1 and v2,
// nested, in a container), the budget from the limits, and `orvel render` itself keeping its
// encoder to what it is given: an affinity (taskset), a CPU quota in a cgroup v1 folder the test
// makes, --threads, and a batch dividing --threads among its renders. An encoder's threads keep
// the program's name; orvel's own are named orvel-*.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/output/encoder_memory.h"
#include "host/thread_budget.h"
#include "tests/host/host_support.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct QuotaCase {
    const char* name;
    const char* cgroup;     // /proc/self/cgroup
    const char* mountinfo;  // /proc/self/mountinfo
    std::map<std::string, std::string> files;
    double quota;
};

void PrintTo(const QuotaCase& c, std::ostream* os) {
    *os << c.name;
}

class CgroupQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupQuota, IsTheTightestOnTheWayUp) {
    const QuotaCase& c = GetParam();
    test::TempDir root;
    Write(root.path() / "proc/self/cgroup", c.cgroup);
    Write(root.path() / "proc/self/mountinfo", c.mountinfo);
    for (const auto& [path, text] : c.files) Write(root.path() / path.substr(1), text + "\n");
    EXPECT_DOUBLE_EQ(ReadCpuLimits(root.path().string()).quota, c.quota);
}

const char* kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu\\040ctl rw,relatime shared:9 - cgroup cgroup rw,cpu\n";
const char* kV2Mounts = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";

INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupQuota,
    ::testing::Values(QuotaCase{"V1Leaf",
                                "4:cpuacct:/job\n3:cpu:/job\n",
                                kV1Mounts,
                                {{"/sys/fs/cgroup/cpu ctl/job/cpu.cfs_quota_us", "200000"},
                                 {"/sys/fs/cgroup/cpu ctl/job/cpu.cfs_period_us", "100000"},
                                 {"/sys/fs/cgroup/cpu ctl/cpu.cfs_quota_us", "-1"},
                                 {"/sys/fs/cgroup/cpu ctl/cpu.cfs_period_us", "100000"}},
                                2.0},
                      QuotaCase{"V1Parent",
                                "3:cpu:/job/step\n",
                                kV1Mounts,
                                {{"/sys/fs/cgroup/cpu ctl/job/step/cpu.cfs_quota_us", "-1"},
                                 {"/sys/fs/cgroup/cpu ctl/job/step/cpu.cfs_period_us", "100000"},
                                 {"/sys/fs/cgroup/cpu ctl/job/cpu.cfs_quota_us", "75000"},
                                 {"/sys/fs/cgroup/cpu ctl/job/cpu.cfs_period_us", "50000"}},
                                1.5},
                      QuotaCase{"V2Nested",
                                "0::/user/run\n",
                                kV2Mounts,
                                {{"/sys/fs/cgroup/user/run/cpu.max", "max 100000"},
                                 {"/sys/fs/cgroup/user/cpu.max", "300000 100000"},
                                 {"/sys/fs/cgroup/cpu.max", "400000 100000"}},
                                3.0},
                      // A container sees its own cgroup as the root of the mount.
                      QuotaCase{
                          "V1Container",
                          "3:cpu,cpuacct:/docker/abc\n",
                          "40 30 0:40 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup "
                          "rw,cpu,cpuacct\n",
                          {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "50000"},
                           {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000"}},
                          0.5},
                      // Both hierarchies (a hybrid machine): the tighter counts.
                      QuotaCase{"Hybrid",
                                "3:cpu:/a\n0::/a\n",
                                "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                                "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
                                {{"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "400000"},
                                 {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000"},
                                 {"/sys/fs/cgroup/unified/a/cpu.max", "250000 100000"}},
                                2.5},
                      QuotaCase{"NoneSet",
                                "3:cpu:/\n0::/\n",
                                "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                                "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
                                {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1"},
                                 {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
                                0},
                      QuotaCase{"NoCgroupFiles", "", "", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The memory the process may use: the machine's, or a cgroup's limit below it on the way up
// (cgroup2's "max" and v1's page short of 2^63 meaning none).
TEST(MemoryLimit, IsTheLeastOfTheMachineAndTheCgroups) {
    const char* v1Memory = "39 36 0:35 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
    struct Case {
        const char* name;
        const char* cgroup;
        const char* mountinfo;
        std::map<std::string, std::string> files;
        int64_t limit;
    } cases[] = {
        {"MachineOnly", "", "", {}, int64_t{16} << 30},
        {"V2Parent",
         "0::/user/run\n",
         kV2Mounts,
         {{"/sys/fs/cgroup/user/run/memory.max", "max"},
          {"/sys/fs/cgroup/user/memory.max", "2147483648"}},
         int64_t{2} << 30},
        {"V1Leaf",
         "4:memory:/job\n3:cpu:/\n",
         v1Memory,
         {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1073741824"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712"}},
         int64_t{1} << 30},
        {"V1None",
         "4:memory:/job\n",
         v1Memory,
         {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712"}},
         int64_t{16} << 30},
        // A cgroup allowing more than the machine has: the machine's.
        {"V2AboveTheMachine",
         "0::/big\n",
         kV2Mounts,
         {{"/sys/fs/cgroup/big/memory.max", "68719476736"}},
         int64_t{16} << 30},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        Write(root.path() / "proc/meminfo", "MemTotal:       16777216 kB\nMemFree: 1 kB\n");
        Write(root.path() / "proc/self/cgroup", c.cgroup);
        Write(root.path() / "proc/self/mountinfo", c.mountinfo);
        for (const auto& [path, text] : c.files) Write(root.path() / path.substr(1), text + "\n");
        EXPECT_EQ(ReadMemoryLimit(root.path().string()), c.limit) << c.name;
    }
    test::TempDir empty;
    EXPECT_EQ(ReadMemoryLimit(empty.path().string()), 0) << "nothing to read";
}

// libx264's pictures within a budget: as asked when they fit; else the look-ahead first, to 10
// frames, then the threads.
TEST(X264Memory, FitsTheBudgetCuttingTheLookAheadFirst) {
    const int64_t picture = 8192 * 4352 * 3 / 2;  // yuv420p
    const int64_t gb = int64_t{1} << 30;
    struct Case {
        X264Frames asked;
        int64_t budget;
        X264Frames fit;
    } cases[] = {
        {{22, 40}, 0, {22, 40}},                                      // no budget
        {{22, 40}, 16 * gb, {22, 40}},                                // fits: as it always was
        {{22, 40}, 6 * gb, {15, 10}},  {{22, 40}, 9 * gb, {22, 18}},  // the look-ahead alone
        {{22, 0}, 6 * gb, {18, 0}},                                   // no look-ahead to cut
        {{4, 5}, 1 * gb, {1, 5}},                                     // a short look-ahead is kept
        {{22, 40}, gb / 4, {1, 10}},                                  // as near as it goes
    };
    for (const Case& c : cases) {
        const X264Frames f = FitX264(picture, c.asked, c.budget);
        EXPECT_EQ(f.threads, c.fit.threads)
            << c.asked.threads << "/" << c.asked.lookahead << " in " << c.budget;
        EXPECT_EQ(f.lookahead, c.fit.lookahead)
            << c.asked.threads << "/" << c.asked.lookahead << " in " << c.budget;
        if (c.budget > 0 && c.fit.threads > 1) EXPECT_LE(X264Memory(picture, f), c.budget);
    }
    EXPECT_EQ(X264Lookahead(""), 40);
    EXPECT_EQ(X264Lookahead("veryslow"), 60);
    EXPECT_EQ(X264Lookahead("superfast"), 0);
}

// SVT-AV1's pictures within a budget: fewer processors, down to one.
TEST(SvtAv1Memory, FitsTheBudgetWithFewerProcessors) {
    const int64_t picture = 8192 * 4352 * 3 / 2, gb = int64_t{1} << 30;
    struct Case {
        int asked;
        int64_t budget;
        int fit;
    } cases[] = {{15, 0, 15}, {15, 32 * gb, 15}, {15, 6 * gb, 3}, {15, 1 * gb, 1}, {2, 6 * gb, 2}};
    for (const Case& c : cases) {
        const int fit = FitSvtAv1(picture, c.asked, c.budget);
        EXPECT_EQ(fit, c.fit) << c.asked << " in " << c.budget;
        if (c.budget > 0 && fit > 1) EXPECT_LE(SvtAv1Memory(picture, fit), c.budget);
    }
}

TEST(ThreadBudget, TheTightestLimitOrWhatIsAsked) {
    const int machine = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    struct Case {
        CpuLimits limits;
        int requested, threads;
    };
    for (const Case& c :
         {Case{{2, 0}, 0, std::min(machine, 2)}, Case{{64, 2.0}, 0, std::min(machine, 2)},
          Case{{64, 1.5}, 0, std::min(machine, 2)},  // rounded up
          Case{{64, 0.2}, 0, 1}, Case{{1, 8}, 0, 1},
          Case{{2, 1}, 6, 6},                        // --threads overrides both
          Case{{0, 0, 2}, 0, std::min(machine, 2)},  // Slurm's allocation, where nothing binds
          Case{{8, 0, 3}, 0, std::min(machine, 3)}, Case{{2, 0, 8}, 0, std::min(machine, 2)},
          Case{{0, 0}, 0, machine}}) {
        const ThreadBudget b = BudgetFor(c.limits, c.requested);
        EXPECT_EQ(b.threads, c.threads)
            << c.limits.affinity << " CPUs, quota " << c.limits.quota << ", asked " << c.requested;
        EXPECT_EQ(b.wholeMachine, c.requested == 0 && c.threads == machine);
    }
    for (const auto& [text, cpus] : std::vector<std::pair<const char*, int>>{{"2", 2},
                                                                             {"16", 16},
                                                                             {nullptr, 0},
                                                                             {"", 0},
                                                                             {"0", 0},
                                                                             {"-2", 0},
                                                                             {"2x", 0},
                                                                             {" 2", 0},
                                                                             {"1e3", 0},
                                                                             {"99999999999", 0}})
        EXPECT_EQ(CpusOfAllocation(text), cpus) << (text ? text : "(unset)");
    EXPECT_EQ(ShareOf(15, 7), 2);
    EXPECT_EQ(ShareOf(3, 8), 1);
}

// The threads of process `pid` and their names, or nothing when it is gone. A thread that ends
// between the listing and the reading of its name is left out (an empty name would be its last).
std::map<pid_t, std::string> ThreadsOf(pid_t pid) {
    std::map<pid_t, std::string> threads;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm;
        if (!std::getline(std::ifstream(task.path() / "comm"), comm)) continue;
        threads[static_cast<pid_t>(std::stoi(task.path().filename()))] = comm;
    }
    return threads;
}

// The children of `pid` and their arguments.
std::map<pid_t, std::string> Children(pid_t pid) {
    std::map<pid_t, std::string> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // PID (COMM) STATE PPID ...: the name may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != pid) continue;
        std::string args = test::ReadFile(entry.path() / "cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
        children[static_cast<pid_t>(std::stoi(name))] = args;
    }
    return children;
}

struct Watched {
    int exitCode = -1;
    int encoderThreads = 0;                 // the most at once, in the process or in a child
    std::map<pid_t, std::string> children;  // every child seen running a program, its arguments
};

// Runs `args` (never through a shell) and watches its threads and its children's until it ends.
// A thread is named only once it runs, so it is judged by the last name it was seen with: an
// encoder's keeps the program's, orvel's own take theirs (orvel-*) as they start. A thread seen
// fewer than three times (one of orvel's that ended before it was seen again) is not counted.
Watched RunWatched(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Watched w;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return w;
    std::map<pid_t, std::string> lastName;
    std::map<pid_t, int> seen;                // samples each thread was in
    std::vector<std::vector<pid_t>> samples;  // the threads alive at once, but main threads
    auto sample = [&](pid_t process) {
        std::vector<pid_t> alive;
        for (const auto& [tid, name] : ThreadsOf(process)) {
            lastName[tid] = name;
            ++seen[tid];
            if (tid != process) alive.push_back(tid);
        }
        samples.push_back(std::move(alive));
    };
    // A child with the watched process's own arguments has not started a program (or never
    // will: the leak checker's tracer in a sanitizer build is such a child).
    std::string own;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        sample(pid);
        if (std::string now = test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
            !now.empty()) {
            std::replace(now.begin(), now.end(), '\0', ' ');
            own = now;
        }
        for (const auto& [child, arguments] : Children(pid)) {
            if (arguments.empty() || arguments == own) continue;  // ended, or not started yet
            w.children[child] = arguments;
            sample(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    w.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string program = fs::path(ORVEL_PROGRAM).filename();
    for (const std::vector<pid_t>& alive : samples)
        w.encoderThreads =
            std::max(w.encoderThreads,
                     static_cast<int>(std::count_if(alive.begin(), alive.end(), [&](pid_t t) {
                         return lastName[t] == program && seen[t] >= 3;
                     })));
    return w;
}

class OrvelThreads : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string audio = dir / "tone.wav";
    void SetUp() override {
        ASSERT_TRUE(test::MakeAudio(audio, "aevalsrc=0.4*sin(2*PI*220*t)*(1+sin(2*PI*3*t)):d=1.5"));
    }
    std::vector<std::string> Render(const std::string& out) const {
        return {ORVEL_PROGRAM, "render",  audio,     "-o",       out,
                "--size",      "640x360", "--quiet", "--module", ORVEL_BUILT_MODULE};
    }
    // The first `n` CPUs this process may run on, as taskset takes them ("0,3").
    static std::string FirstCpus(int n) {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        std::string list;
        for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu)
            if (CPU_ISSET(cpu, &set)) {
                list += (list.empty() ? "" : ",") + std::to_string(cpu);
                --n;
            }
        return list;
    }
};

// libx264 adds a look-ahead thread of its own to the frame threads it is given.
constexpr int kX264Extra = 1;

// The CPUs this test may keep busy, as orvel counts them for itself (the machine's processors
// less an affinity, a quota or an allocation the test runs under, as a CI machine's may be).
int OwnCpus() {
    return BudgetFor(ReadCpuLimits()).threads;
}

TEST_F(OrvelThreads, TwoCpusOfAffinityKeepTheEncoderToTwo) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 4) GTEST_SKIP() << "needs 4 CPUs to tell 2 from all";
    std::vector<std::string> args = Render(dir / "two.mp4");
    args.insert(args.begin(), {"taskset", "-c", FirstCpus(2)});
    const Watched two = RunWatched(args);
    ASSERT_EQ(two.exitCode, 0);
    EXPECT_GE(two.encoderThreads, 1);
    EXPECT_LE(two.encoderThreads, 2 + kX264Extra);
    // Given the machine, libx264 takes its own count, one and a half a CPU; given fewer, one
    // each of the 4 or more the test has. (A test kept to fewer itself cannot tell.)
    if (OwnCpus() < 4) return;
    const Watched all = RunWatched(Render(dir / "all.mp4"));
    ASSERT_EQ(all.exitCode, 0);
    EXPECT_GT(all.encoderThreads, 2 + kX264Extra);
}

// Every encoder keeps to two CPUs of affinity: H.264, VP9, ProRes, the GIF's lossless frames,
// a PNG sequence and one PNG; and to Slurm's allocation where nothing binds the CPUs.
TEST_F(OrvelThreads, EveryEncoderKeepsToTheCpusItIsGiven) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 4) GTEST_SKIP() << "needs 4 CPUs to tell 2 from all";
    struct Case {
        const char* out;
        std::vector<std::string> extra;
        bool pinned = true;  // taskset; else SLURM_CPUS_PER_TASK=2 alone
    } cases[] = {
        {"h264.mp4", {}},         {"vp9.webm", {}},        {"prores.mov", {"--transparent"}},
        {"clip.gif", {}},         {"frames/%03d.png", {}}, {"one.png", {}},
        {"slurm.mp4", {}, false},
    };
    fs::create_directory(dir / "frames");
    for (const Case& c : cases) {
        std::vector<std::string> args = Render(dir / c.out);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        if (c.pinned)
            args.insert(args.begin(), {"taskset", "-c", FirstCpus(2)});
        else
            args.insert(args.begin(), {"env", "SLURM_CPUS_PER_TASK=2"});
        const Watched w = RunWatched(args);
        ASSERT_EQ(w.exitCode, 0) << c.out;
        EXPECT_LE(w.encoderThreads, 2 + kX264Extra) << c.out;
    }
}

TEST_F(OrvelThreads, ThreadsOverridesTheMachine) {
    std::vector<std::string> args = Render(dir / "three.mp4");
    args.insert(args.end(), {"--threads=3", "--report=json", "--report-file", dir / "r.json"});
    const Watched w = RunWatched(args);
    ASSERT_EQ(w.exitCode, 0);
    EXPECT_GE(w.encoderThreads, 2);
    EXPECT_LE(w.encoderThreads, 3 + kX264Extra);
    const std::string report = test::ReadFile(dir / "r.json");
    EXPECT_NE(report.find("\"threads\":3"), std::string::npos) << "the report's budget: " << report;
}

// A cgroup v1 folder under the cpu controller, with a quota of two CPUs: made here, the render
// moved into it before it starts (through a shell that writes its own pid, then runs orvel in its
// place), and removed afterwards.
TEST_F(OrvelThreads, ACpuQuotaOfTwoKeepsTheEncoderToTwo) {
    const fs::path controller = "/sys/fs/cgroup/cpu";
    const fs::path group = controller / ("orvel-test-" + std::to_string(getpid()));
    std::error_code error;
    if (!fs::exists(controller / "cpu.cfs_quota_us") || !fs::create_directory(group, error))
        GTEST_SKIP() << "cannot make a cgroup v1 folder under " << controller
                     << (error ? ": " + error.message() : std::string());
    struct Remove {
        fs::path path;
        ~Remove() { rmdir(path.c_str()); }
    } remove{group};
    std::ofstream(group / "cpu.cfs_period_us") << "100000\n";
    std::ofstream(group / "cpu.cfs_quota_us") << "200000\n";
    std::string quota;
    std::getline(std::ifstream(group / "cpu.cfs_quota_us"), quota);
    ASSERT_EQ(quota, "200000");
    std::vector<std::string> args = Render(dir / "quota.mp4");
    args.insert(args.begin(),
                {"sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", (group / "cgroup.procs").string()});
    const Watched w = RunWatched(args);
    ASSERT_EQ(w.exitCode, 0);
    EXPECT_GE(w.encoderThreads, 1);
    EXPECT_LE(w.encoderThreads, 2 + kX264Extra);
}

// A batch of four at two at a time gives each render half of --threads 6.
TEST_F(OrvelThreads, ABatchDividesItsThreadsAmongItsRenders) {
    std::vector<std::string> args = {ORVEL_PROGRAM, "render"};
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        fs::copy_file(audio, dir / name);
        args.push_back(dir / name);
    }
    args.insert(args.end(), {"-o", dir / "out/", "--size", "640x360", "--threads", "6", "--jobs",
                             "2", "--quiet", "--module", ORVEL_BUILT_MODULE});
    const Watched w = RunWatched(args);
    ASSERT_EQ(w.exitCode, 0);
    ASSERT_FALSE(w.children.empty());
    for (const auto& [pid, arguments] : w.children)
        EXPECT_NE(arguments.find(" --threads=3"), std::string::npos) << arguments;
    EXPECT_LE(w.encoderThreads, 3 + kX264Extra);
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_TRUE(fs::exists(dir / ("out/" + std::string(name) + ".mp4"))) << name;
}

}  // namespace
}  // namespace orvel
