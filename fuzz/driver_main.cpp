// A stand-in for libFuzzer where clang's is not installed: runs every file
// of the given corpus directories, then random inputs from a fixed seed
// until the time budget is spent.  Each case has a wall-clock limit; a case
// that exceeds it is written to build/fuzz and the run aborts, so that a
// hang is a finding as it is under libFuzzer.  Prints libFuzzer's closing
// "Done N runs in S second(s)" line.
//
//   target [-max_total_time=S] [-timeout=T] [-seed=N] [-artifact_prefix=P] [dir...]
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> current;
std::string artifact_prefix = "./";

void save(const char* kind) {
    const std::string path = artifact_prefix + kind;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(current.data(), 1, current.size(), f);
        std::fclose(f);
        std::fprintf(stderr, "case written to %s\n", path.c_str());
    }
}

void on_alarm(int) {
    std::fprintf(stderr, "==ERROR: driver: timeout\n");
    save("timeout");
    std::_Exit(70);
}

void on_abort(int) {
    save("crash");
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

void run(unsigned timeout) {
    alarm(timeout);
    LLVMFuzzerTestOneInput(current.data(), current.size());
    alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned seconds = 30, timeout = 10;
    unsigned long seed = 1;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-max_total_time=", 0) == 0) seconds = std::stoul(a.substr(16));
        else if (a.rfind("-timeout=", 0) == 0) timeout = std::stoul(a.substr(9));
        else if (a.rfind("-seed=", 0) == 0) seed = std::stoul(a.substr(6));
        else if (a.rfind("-artifact_prefix=", 0) == 0) artifact_prefix = a.substr(17);
        else if (a[0] != '-') inputs.push_back(a);
    }
    signal(SIGALRM, on_alarm);
    signal(SIGABRT, on_abort);
    const auto start = std::chrono::steady_clock::now();
    unsigned long runs = 0;
    for (const std::string& input : inputs) {
        if (DIR* dir = opendir(input.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                current = read_file(input + "/" + e->d_name);
                run(timeout);
                ++runs;
            }
            closedir(dir);
        } else {
            current = read_file(input);
            run(timeout);
            ++runs;
        }
    }
    std::mt19937_64 rng(seed);
    for (;;) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds) break;
        current.resize(rng() % 512);
        for (uint8_t& b : current) b = static_cast<uint8_t>(rng());
        run(timeout);
        ++runs;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("Done %lu runs in %.0f second(s)\n", runs, elapsed);
    return 0;
}
