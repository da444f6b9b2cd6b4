// The disk's own part of a batch that replaces files, with no picture work, for
// bench/replace_bench.sh: N files of SIZE bytes written into FOLDER as new names, or written over
// the files already there as the batch tool replaces them (each new file complete under a temporary
// name, a set of eight flushed together, then renamed over its target, the old files closed by four
// threads). Prints the wall milliseconds.
//
//   replace_floor_bench new FOLDER N SIZE
//   replace_floor_bench replace FOLDER N SIZE
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kSet = 8;
constexpr int kFreeingThreads = 4;

bool write_whole(int fd, const std::vector<char>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: replace_floor_bench new|replace FOLDER N SIZE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    const int count = std::atoi(argv[3]);
    const std::vector<char> bytes(static_cast<std::size_t>(std::atol(argv[4])), 7);
    const auto name = [&](int i) { return folder + "/f" + std::to_string(i); };
    const auto start = std::chrono::steady_clock::now();
    if (mode == "new") {
        for (int i = 0; i < count; ++i) {
            const int fd = ::open(name(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || !write_whole(fd, bytes) || ::close(fd) != 0) {
                std::perror(name(i).c_str());
                return 1;
            }
        }
    } else {
        std::vector<int> old_files;
        std::vector<int> temporaries;
        std::vector<std::thread> freeing;
        for (int i = 0; i < count; ++i) {
            old_files.push_back(::open(name(i).c_str(), O_WRONLY | O_CLOEXEC));
            const int fd = ::open((name(i) + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (old_files.back() < 0 || fd < 0 || !write_whole(fd, bytes)) {
                std::perror(name(i).c_str());
                return 1;
            }
            (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            temporaries.push_back(fd);
            if (temporaries.size() == kSet || i == count - 1) {
                const int first = i + 1 - static_cast<int>(temporaries.size());
                for (const int t : temporaries) {
                    ::fsync(t);
                }
                for (std::size_t k = 0; k < temporaries.size(); ++k) {
                    const std::string target = name(first + static_cast<int>(k));
                    if (::rename((target + ".new").c_str(), target.c_str()) != 0) {
                        std::perror(target.c_str());
                        return 1;
                    }
                    ::close(temporaries[k]);
                }
                for (int t = 0; t < kFreeingThreads; ++t) {
                    freeing.emplace_back([set = old_files, t] {
                        for (std::size_t k = static_cast<std::size_t>(t); k < set.size(); k += kFreeingThreads) {
                            ::close(set[k]);
                        }
                    });
                }
                old_files.clear();
                temporaries.clear();
            }
        }
        for (std::thread& t : freeing) {
            t.join();
        }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", took.count());
    return 0;
}
