#include "message.h"

void message::run()
{
    emit signal();
}
