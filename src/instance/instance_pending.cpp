#include "instance/instance_pending.h"

