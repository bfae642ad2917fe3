/* Closes the packing opened by exec/pack_begin.h; no include guard on purpose. */
#ifdef EXEC_PACK_RECORDS
#pragma pack(pop)
#endif
