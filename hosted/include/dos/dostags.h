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

#endif
