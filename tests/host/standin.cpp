// Stands in for the program at \Windows\Fixora.exe: records how it was
// started (its whole command line, one line per start) in \Temp\standin.log
// and ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
    const char* root = std::getenv("DEVICE_ROOT");
    const char* cmdLine = std::getenv("DEVICE_CMDLINE");
    if (root == nullptr) return 1;
    std::string line = std::string("[") + (cmdLine != nullptr ? cmdLine : "") + "]\n";
    std::string path = std::string(root) + "/fs/Temp/standin.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return 1;
    // One write, so that starts close together never mix their lines.
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok ? 0 : 1;
}
