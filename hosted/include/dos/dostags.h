#ifndef DOS_DOSTAGS_H
#define DOS_DOSTAGS_H
/* Tags of IDOS->CreateNewProcTags. */

#include <utility/tagitem.h>

#define NP_Dummy     (TAG_USER + 1000)
#define NP_Entry     (NP_Dummy + 3)  /* function the process starts in */
#define NP_StackSize (NP_Dummy + 11) /* bytes */
#define NP_Name      (NP_Dummy + 12) /* copied */
#define NP_Priority  (NP_Dummy + 13) /* -128 to 127, 0 normal; without it, the maker's */
#define NP_UserData  (NP_Dummy + 26) /* becomes tc_UserData */
#define NP_Child     (NP_Dummy + 27) /* TRUE: the parent waits for it before it ends */

/* Telling another task of the process's end, once its entry has returned
   and its NP_Child processes have ended: */
/* struct DeathMessage *: replied (ReplyMsg) with dm_ReturnCode and dm_Result2 filled in */
#define NP_NotifyOnDeathMessage (NP_Dummy + 28)
/* struct Task *: signalled with NP_NotifyOnDeathSignalBit (SIGB_CHILD unless given) */
#define NP_NotifyOnDeathSigTask (NP_Dummy + 29)
/* 0 to 31: the bit signalled to NP_NotifyOnDeathSigTask (the maker unless given) */
#define NP_NotifyOnDeathSignalBit (NP_Dummy + 30)

#endif
