/* Opens the platform's two-byte packing of records (see exec/types.h).
   Included in pairs with exec/pack_end.h; no include guard on purpose. */
#include <exec/types.h>
#ifdef EXEC_PACK_RECORDS
#pragma pack(push, 2)
#endif
