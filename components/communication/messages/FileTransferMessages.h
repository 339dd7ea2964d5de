// The file-transfer protocol's documents: the request "FTPCommand" and the answer "FTPResponse"
// with its "Files" (of "File" elements) and "FileContent" (a file part as Base64 text).
#pragma once

#include <utility>

#include "common/SystemTime.h"
#include "components/communication/messages/MessageElements.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// "FileContent": Compression="%d", followed by EOF="true" only when EOF is set (read as set only for
// "true"); other attributes are not taken. Member Value (Base64 of the file part). Archive form:
// LONG 1, LONG EOF, then the struct's form (the compression number is not archived).
class CXmlFTPFileContent : public CXmlMessageStruct {
public:
    CXmlFTPFileContent();
    ~CXmlFTPFileContent() override;

    BOOL GetEOF() const { return m_bEOF; }
    void SetEOF(BOOL eof) { m_bEOF = eof ? TRUE : FALSE; }
    LONG GetCompression() const { return m_lCompression; }
    void SetCompression(LONG compression) { m_lCompression = compression; }
    const CString& GetValueText() const { return m_Value.GetValueRef(); }
    void SetValueText(const CString& value) { m_Value.SetValue(value); }
    // The same, taking the text over without a copy.
    void SetValueText(CString&& value) { m_Value.TakeValue(std::move(value)); }

    CString GetAttributes(BOOL shortForm) const override;
    void Serialize(CArchive& ar) override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    BOOL m_bEOF = FALSE;
    LONG m_lCompression = 0;
    // The Base64 text, handed out and taken without a copy (a part may be 350 KB of text).
    CXmlElementString m_Value;
};

// "FTPCommand": ID="%s" (no other attribute is taken). Members, in order: Time, Command, Arg1 ..
// Arg4 (texts) and FileContent. Archive form: LONG 1, the ID, then the struct's form.
class CXmlFTPCommand : public CXmlMessageStruct {
public:
    CXmlFTPCommand();
    ~CXmlFTPCommand() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    CString GetTimeText() const { return m_Time.GetValue(); }
    void SetTimeText(const CString& time) { m_Time.SetValue(time); }
    CString GetCommandText() const { return m_Command.GetValue(); }
    // The command number: -1 for an empty Command, else its leading decimal digits (0 for none).
    LONG GetCommand() const;
    void SetCommand(LONG command);
    // Arguments 1 to 4; an empty text for any other number.
    CString GetArg(int number) const;
    void SetArg(int number, const CString& value);
    CXmlFTPFileContent& GetFileContent() { return m_FileContent; }
    const CXmlFTPFileContent& GetFileContent() const { return m_FileContent; }

    CString GetAttributes(BOOL shortForm) const override;
    void Serialize(CArchive& ar) override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
    CXmlElementString m_Time;
    CXmlElementString m_Command;
    CXmlElementString m_Args[4];
    CXmlFTPFileContent m_FileContent;
};

// "File": members Name, Size ("%d"), Attr and ModTime ("%04d-%02d-%02dT%02d:%02d:%02dZ").
class CXmlFTPFile : public CXmlMessageStruct {
public:
    CXmlFTPFile();
    CXmlFTPFile(const CString& name, LONG size, const CString& attr, const CSystemTime& modTime);
    ~CXmlFTPFile() override;

    CString GetFileName() const { return m_Name.GetValue(); }
    CString GetSizeText() const { return m_Size.GetValue(); }
    CString GetAttr() const { return m_Attr.GetValue(); }
    CString GetModTime() const { return m_ModTime.GetValue(); }

private:
    CXmlElementString m_Name;
    CXmlElementString m_Size;
    CXmlElementString m_Attr;
    CXmlElementString m_ModTime;
};

// "Files": File children, owned (clearing and destruction delete them). Archive form: LONG 1,
// LONG count, each File's archive.
class CXmlFTPFiles : public CXmlMessageListOf<CXmlFTPFile> {
public:
    CXmlFTPFiles();
    ~CXmlFTPFiles() override;

    void Serialize(CArchive& ar) override;
};

// "FTPResponse": ID="%s" and the namespace of the file-transfer schema. Members, all written in
// this order (empty ones as empty-element tags): Time (time), Success ("true"/"false"), Descr,
// Files, FileContent.
class CXmlFTPResponse : public CXmlMessageStruct {
public:
    CXmlFTPResponse();
    ~CXmlFTPResponse() override;

    // "<namespace host>/RTFileTransferSchema".
    static CString GetNamespaceURI();

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    const CSystemTime& GetTime() const { return m_Time.GetTime(); }
    void SetTime(const CSystemTime& time) { m_Time.SetTime(time); }
    void SetSuccess(BOOL success) { m_Success.SetValue(success ? "true" : "false"); }
    CString GetSuccessText() const { return m_Success.GetValue(); }
    void SetDescr(const CString& descr) { m_Descr.SetValue(descr); }
    CString GetDescr() const { return m_Descr.GetValue(); }
    CXmlFTPFiles& GetFiles() { return m_Files; }
    CXmlFTPFileContent& GetFileContent() { return m_FileContent; }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
    CXmlElementTime m_Time;
    CXmlElementString m_Success;
    CXmlElementString m_Descr;
    CXmlFTPFiles m_Files;
    CXmlFTPFileContent m_FileContent;
};
