#include <iostream>

int main()
{
    std::cout << "Cindervale server" << std::endl;
    return 0;
}
