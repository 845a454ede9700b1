/* The public header must be plain C: this file is compiled as C with it. */
#include "automation/orvexobj.h"

int32_t orvexobj_header_check(void);

int32_t orvexobj_header_check(void) {
    OrvexMailBox* box = OrvexObj_MailBox_Create();
    int32_t result = OrvexObj_MailBox_SetMailBoxID(box, "");
    OrvexObj_MailBox_Free(box);
    return result == ORVEXOBJ_S_OK ? ORVEXOBJ_S_OK : ORVEXOBJ_E_UNEXPECTED;
}
