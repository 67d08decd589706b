// vesker-run: runs form files from the command line.
//
//   vesker-run [--design] [--dump] [--do ACTION]... [--save FILE]... FILE...
//
// Exit status: 0 on success, 1 on an error (printed as
// "vesker-run: FILE:LINE: MESSAGE"), 2 on wrong arguments.
#include "RunHost.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    vesker::TRunOptions options;
    try {
        if (!vesker::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options)) {
            std::cout << vesker::UsageText();
            return 0;
        }
    } catch (const vesker::TUsageError& e) {
        std::cerr << "vesker-run: " << e.what() << '\n' << vesker::UsageText();
        return 2;
    }
    try {
        vesker::TRunHost host(options, std::cout);
        host.Run();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "vesker-run: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
