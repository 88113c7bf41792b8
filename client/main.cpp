#include <fstream>
#include <iostream>

#include "core/trace.h"

int main()
{
    std::ofstream log("game.log");
    std::streambuf* old = std::cout.rdbuf(log.rdbuf());
    std::cout.imbue(std::locale::classic());
    TraceScope::setEnabled(true);
    {
        TraceScope trace("main");
        trace << "Cindervale client" << std::endl;
    }
    std::cout.rdbuf(old);
    return 0;
}
