#include "program.h"

int main(int argc, char* argv[])
{
    return run_talvenir(argc, argv, synthesis::ClientConfig::from_build_settings());
}
