// qor_exception.cpp: QOR_Exception, its error table, its reports and its
// requester.
#include <qor/qor_exception.h>

#include <exec/exectags.h>
#include <intuition/intuition.h>
#include <proto/exec.h>
#include <proto/utility.h>
#include <proto/intuition.h>

#include <cstdio>

namespace {

struct err
{
    const char* code;
    const char* text;
};

// Indexed by the code; never written. Its size is the only bound on the
// codes that have a name and text of their own.
const err cErrMsg[] = {
    {"ERR_UNKNOWN", "Unknown Error"},
    {"ERR_APP_EXISTS", "Application exists"},
    {"ERR_OPEN_LIB", "Library <%s> open failed"},
    {"ERR_OPEN_IFACE", "Interface <%s> not available"},
    {"ERR_OPEN_CATALOG", "Catalog <%s> cannot be opened"},
    {"ERR_FILE_NOT_FOUND", "File <%s> not found"},
    {"ERR_GUI", "General GUI exception"},
    {"ERR_GUI", NULL},
    {"ERR_CX_IGNORE", NULL},
    {"ERR_CX_EXCEPTION", "%s\nCommodity not available."},
};

constexpr int cErrMsgCount = static_cast<int>(sizeof cErrMsg / sizeof cErrMsg[0]);
// The documented codes are 0 to 9; every other code is a user code.
static_assert(cErrMsgCount == 10, "cErrMsg must name the codes 0 to 9");

// Whether code has a row of its own in cErrMsg.
bool Tabled(int code)
{
    return code >= 0 && code < cErrMsgCount;
}

// A missing file name or message reads the same in the description, both
// reports and the requester, and is never handed to a formatter as NULL.
const char* Shown(const char* text)
{
    return text != NULL ? text : "(null)";
}

} // namespace

QOR_Exception::QOR_Exception(const char* src_file, int src_line, int code, const char* message, const char* bt_text)
    : IntuitionBase(NULL),
      IIntuition(NULL),
      UtilityBase(NULL),
      IUtility(NULL),
      m_Title(NULL),
      m_File(NULL),
      m_Line(src_line),
      m_Message(NULL),
      m_Code(code),
      m_ButtonText(NULL)
{
    OpenLibraries();
    if (message != NULL)
        m_Message = Copy(message);
    if (src_file != NULL)
        m_File = Copy(src_file);
    SetTitle("QOR Error");
    SetButtonText(bt_text);
}

QOR_Exception::QOR_Exception(const QOR_Exception& other)
    : IntuitionBase(NULL),
      IIntuition(NULL),
      UtilityBase(NULL),
      IUtility(NULL),
      m_Title(NULL),
      m_File(NULL),
      m_Line(other.m_Line),
      m_Message(NULL),
      m_Code(other.m_Code),
      m_ButtonText(NULL)
{
    // Handles of its own, opened in the copying task, and copies of its
    // own made with them.
    OpenLibraries();
    m_Message = Copy(other.m_Message);
    m_File = Copy(other.m_File);
    m_Title = Copy(other.m_Title);
    m_ButtonText = Copy(other.m_ButtonText);
}

QOR_Exception::~QOR_Exception()
{
    IExec->FreeVec(m_Message);
    IExec->FreeVec(m_ButtonText);
    IExec->FreeVec(m_Title);
    IExec->FreeVec(m_File);
    m_Message = m_ButtonText = m_Title = m_File = NULL;
    if (IUtility != NULL)
    {
        IExec->DropInterface(reinterpret_cast<Interface*>(IUtility));
        IUtility = NULL;
    }
    if (UtilityBase != NULL)
    {
        IExec->CloseLibrary(UtilityBase);
        UtilityBase = NULL;
    }
    if (IIntuition != NULL)
    {
        IExec->DropInterface(reinterpret_cast<Interface*>(IIntuition));
        IIntuition = NULL;
    }
    if (IntuitionBase != NULL)
    {
        IExec->CloseLibrary(IntuitionBase);
        IntuitionBase = NULL;
    }
}

void QOR_Exception::OpenLibraries()
{
    UtilityBase = IExec->OpenLibrary("utility.library", 50);
    if (UtilityBase != NULL)
        IUtility = reinterpret_cast<UtilityIFace*>(IExec->GetInterface(UtilityBase, "main", 1, NULL));
    IntuitionBase = IExec->OpenLibrary("intuition.library", 50);
    if (IntuitionBase != NULL)
        IIntuition = reinterpret_cast<IntuitionIFace*>(IExec->GetInterface(IntuitionBase, "main", 1, NULL));
}

char* QOR_Exception::Copy(const char* text) const
{
    if (text == NULL || IUtility == NULL)
        return NULL;
    return IUtility->ASPrintf("%s", text);
}

char* QOR_Exception::Describe() const
{
    if (IUtility == NULL)
        return NULL;
    return IUtility->ASPrintf(GetErrorText(m_Code), Shown(m_Message));
}

void QOR_Exception::SetTitle(const char* title)
{
    if (title == NULL)
        return;
    // A copy that cannot be made leaves no title: the old one is gone all
    // the same.
    IExec->FreeVec(m_Title);
    m_Title = Copy(title);
}

void QOR_Exception::SetButtonText(const char* bt_text)
{
    if (bt_text == NULL)
        return;
    IExec->FreeVec(m_ButtonText); // as in SetTitle
    m_ButtonText = Copy(bt_text);
}

const char* QOR_Exception::GetErrorText(int code)
{
    if (Tabled(code) && cErrMsg[code].text != NULL)
        return cErrMsg[code].text;
    return "%s";
}

const char* QOR_Exception::GetError(int code)
{
    if (Tabled(code) && cErrMsg[code].code != NULL)
        return cErrMsg[code].code;
    return "ERR_USER";
}

void QOR_Exception::GetErrorText(int code, char* buffer, int len) const
{
    if (buffer == NULL || len < 1)
        return;
    // Without the utility interface the buffer still ends up terminated.
    if (IUtility == NULL)
    {
        buffer[0] = '\0';
        return;
    }
    IUtility->Strlcpy(buffer, GetErrorText(code), len);
}

void QOR_Exception::FPrintF(FILE* io) const
{
    if (io == NULL)
        return;
    char* description = Describe();
    if (description == NULL)
        return;
    fprintf(io, "File: %s@ Line: %d\nException: %s\nError Code %d (%s)\n", Shown(m_File), m_Line, description, m_Code,
            GetError(m_Code));
    IExec->FreeVec(description);
}

void QOR_Exception::PrintF() const
{
    char* description = Describe();
    if (description == NULL)
        return;
    IExec->DebugPrintF("File: %s@ Line: %d\nException: %s\nError Code %d (%s)\n", Shown(m_File), m_Line, description,
                       m_Code, GetError(m_Code));
    IExec->FreeVec(description);
}

int QOR_Exception::Warn(const char* title, const char* button_text)
{
    if (IIntuition == NULL)
        return 0;
    char* description = Describe();
    if (description == NULL)
        return 0;

    // snprintf never writes past msg and cuts a longer text at 1023
    // characters.
    char msg[1024];
    snprintf(msg, sizeof(msg), "File: %s @ Line: %d\nException: %s\nError Code: %d (%s)", Shown(m_File), m_Line,
             description, m_Code, GetError(m_Code));
    IExec->FreeVec(description);

    SetTitle(title);
    SetButtonText(button_text);

    // The requester reads its text and buttons as formats. They are handed
    // over as arguments of "%s", so that a "%" in a message, a file name or
    // a button text shows as it is; "|" still separates buttons. With no
    // button text (none given, or its copy failed) there is one button,
    // "OK". Without a title the requester shows the system's own.
    EasyStruct easyReq;
    easyReq.es_StructSize = sizeof(EasyStruct);
    easyReq.es_Flags = ESF_EVENSIZE;
    easyReq.es_Title = m_Title;
    easyReq.es_TextFormat = "%s";
    easyReq.es_GadgetFormat = "%s";
    easyReq.es_Screen = NULL;
    easyReq.es_TagList = NULL;
    const char* button = m_ButtonText != NULL ? m_ButtonText : "OK";
    return IIntuition->EasyRequest(NULL, &easyReq, NULL, msg, button);
}
