// USB enumeration through sysfs.
#include "platform/posix/posix_platform.h"
#include "platform/usb_enumerator.h"
