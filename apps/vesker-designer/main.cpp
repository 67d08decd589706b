// vesker-designer: the design host on the command line (see DesignHost.h).
//
// Exit status: 0 on success, 1 on an error (printed as
// "vesker-designer: MESSAGE"), 2 on wrong arguments.
#include "DesignHost.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    vesker::TDesignOptions options;
    try {
        if (!vesker::ParseDesignArguments(std::vector<std::string>(argv + 1, argv + argc), options)) {
            std::cout << vesker::DesignUsageText();
            return 0;
        }
    } catch (const vesker::TDesignUsageError& e) {
        std::cerr << "vesker-designer: " << e.what() << '\n' << vesker::DesignUsageText();
        return 2;
    }
    try {
        vesker::TDesignHost host(options, std::cout);
        host.Run();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "vesker-designer: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
