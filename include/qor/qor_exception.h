#ifndef QOR_QOR_EXCEPTION_H
#define QOR_QOR_EXCEPTION_H
/* QOR_Exception: the library's error type. Thrown by value, caught by
   reference; it carries the file and line of the throw, an error code and
   a message, and shows itself in a requester (Warn), on a stdio stream
   (FPrintF) or on the system's debug output (PrintF).

   Codes 0 to 9 are predefined, each with a name and a text template; any
   other code is a user code, named "ERR_USER", whose text is the message
   alone. The library throws with code 65536 and no button text.

   Ownership: every string the object holds (title, file, message, button
   text) is its own copy, made by its own utility.library interface, and
   each object opens its own utility.library and intuition.library with
   their "main" interfaces, in the task that builds it. A copy opens its own
   handles and makes its own strings: nothing is ever released twice.
   Nothing reports a failure: a handle or a copy that cannot be had stays
   null. Without the utility interface nothing is ever copied or described
   (the reports write nothing, Warn returns 0); without intuition's, Warn
   returns 0. A null file name or message shows as "(null)" everywhere.

   One task uses an object at a time; the error table may be read from any
   task. Nothing here throws. */

#include <exec/types.h>
#include <exec/libraries.h>

#include <cstdio>

struct IntuitionIFace;
struct UtilityIFace;

class QOR_Exception
{
public:
    /* Opens the libraries, copies message and src_file (when non-null),
       sets the title "QOR Error" and the button text bt_text (none when
       null). */
    QOR_Exception(const char* src_file, int src_line, int code, const char* message, const char* bt_text);
    /* Opens its own handles and copies every string of other afresh. */
    QOR_Exception(const QOR_Exception& other);
    QOR_Exception& operator=(const QOR_Exception&) = delete;
    /* Frees the strings, drops the interfaces, closes the libraries. */
    ~QOR_Exception();

    /* The title or button text of the requester becomes a copy of the
       argument; null changes nothing. The old text is freed first, so a
       copy that cannot be made leaves the field null: no title (the
       system's own shows), or the one button "OK". */
    void SetTitle(const char* title);
    void SetButtonText(const char* bt_text);

    /* The text template of code ("%s" for a user code or a row without
       text) and its name ("ERR_USER" for a user code). They point into the
       constant table and live as long as the program. */
    static const char* GetErrorText(int code);
    static const char* GetError(int code);
    /* Copies the raw template of code into buffer of len bytes, cut to fit
       and terminated; an empty string without the utility interface.
       Nothing with a null buffer or len < 1. */
    void GetErrorText(int code, char* buffer, int len) const;
    int GetErrorCode() const { return m_Code; }

    /* Write the three-line report to io (nothing when io is null), or to
       the debug output: "File: <file>@ Line: <line>", "Exception:
       <description>", "Error Code <code> (<name>)". The description is
       the code's template filled with the message; when it cannot be made
       nothing is written. */
    void FPrintF(FILE* io) const;
    void PrintF() const;

    /* Shows the requester and blocks the calling task until the user
       answers; returns the button chosen (1, 2, ... from the left, the
       rightmost 0). A non-null title or button_text replaces the object's
       own for this and every later Warn. With no button text ever given
       the one button is "OK". "%" in any text shows as it is; the text is
       cut at 1023 characters. Returns 0 without a requester, and without
       touching title or button text, when the description cannot be made
       or an interface is missing. */
    int Warn(const char* title, const char* button_text);

private:
    void OpenLibraries();
    char* Copy(const char* text) const;
    char* Describe() const;

    Library* IntuitionBase;
    IntuitionIFace* IIntuition;
    Library* UtilityBase;
    UtilityIFace* IUtility;

protected:
    /* Owned copies; m_File and m_Message are null when none was given. */
    char* m_Title;
    char* m_File;
    int m_Line;
    char* m_Message;
    int m_Code;
    char* m_ButtonText;
};

#endif
