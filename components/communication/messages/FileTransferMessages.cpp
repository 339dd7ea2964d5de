/*
 * Converts file-transfer requests, answers and file lists to XML attribute text and back, and
 * defines a binary archive form for some of them. Where a class has its own Serialize, it handles
 * a version number and its own data first; the command and the file content then pass the archive
 * on to the base class for their members. The archive holds no names, so reading must take the
 * values in exactly the order and width in which they were stored. The version is read to move
 * past it and selects no branch.
 */
#include "components/communication/messages/FileTransferMessages.h"

namespace {

// Indexed from 0, so entry 0 names argument 1.
const char* const kFtpArgNames[4] = {"Arg1", "Arg2", "Arg3", "Arg4"};

// The smallest archive of one File: the struct's version and four members (name and empty text).
constexpr size_t kMinArchivedFileSize = 4 + 4 * 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlFTPFileContent

CXmlFTPFileContent::CXmlFTPFileContent() : CXmlMessageStruct("FileContent"), m_Value("Value") { AddMember(&m_Value); }

CXmlFTPFileContent::~CXmlFTPFileContent() = default;

CString CXmlFTPFileContent::GetAttributes(BOOL shortForm) const {
    CString text;
    // The space before EOF belongs to the optional part, so nothing trails when EOF is not set.
    // Compression 0 with EOF set gives Compression="0" EOF="true".
    text.Format("Compression=\"%d\"%s", static_cast<int>(m_lCompression), m_bEOF ? " EOF=\"true\"" : "");
    return text;
}

void CXmlFTPFileContent::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The flag is stored as a LONG, and the reading branch must use the same type to stay
        // aligned with what follows.
        ar << static_cast<LONG>(1) << static_cast<LONG>(m_bEOF);
    } else {
        LONG version = 0;
        LONG eof = 0;
        ar >> version >> eof;
        // Any non-zero number becomes TRUE. The compression number is not part of the archive, so
        // reading leaves m_lCompression as it was.
        m_bEOF = eof != 0 ? TRUE : FALSE;
    }
    CXmlMessageStruct::Serialize(ar);
}

void CXmlFTPFileContent::Clear() {
    m_bEOF = FALSE;
    m_lCompression = 0;
    CXmlMessageStruct::Clear();
}

BOOL CXmlFTPFileContent::ParseAttribute(const CString& name, const CString& value) {
    if (name == "EOF") {
        // Only the lower-case spelling counts; any other value, "TRUE" included, clears the flag.
        m_bEOF = value == "true" ? TRUE : FALSE;
        return TRUE;
    }
    if (name == "Compression") {
        m_lCompression = XmlTextToInt(value.GetString());
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// CXmlFTPCommand

CXmlFTPCommand::CXmlFTPCommand()
    : CXmlMessageStruct("FTPCommand"), m_Time("Time"), m_Command("Command"),
      m_Args{CXmlElementString(kFtpArgNames[0]), CXmlElementString(kFtpArgNames[1]),
             CXmlElementString(kFtpArgNames[2]), CXmlElementString(kFtpArgNames[3])} {
    AddMember(&m_Time);
    AddMember(&m_Command);
    // The loop variable has to be a reference: the address of a copy would be dead after each
    // pass, while this one is the array element itself.
    for (CXmlElementString& arg : m_Args) AddMember(&arg);
    AddMember(&m_FileContent);
}

CXmlFTPCommand::~CXmlFTPCommand() = default;

LONG CXmlFTPCommand::GetCommand() const {
    const CString text = m_Command.GetValue();
    // The -1 keeps an absent command apart from command number 0, since XmlTextToInt gives 0 for a
    // text without digits.
    return text.IsEmpty() ? -1 : XmlTextToInt(text.GetString());
}

void CXmlFTPCommand::SetCommand(LONG command) {
    CString text;
    text.Format("%d", static_cast<int>(command));
    m_Command.SetValue(text);
}

CString CXmlFTPCommand::GetArg(int number) const {
    // Numbers start at 1, so GetArg(1) reads m_Args[0] and GetArg(4) reads m_Args[3]. The range
    // check comes first and keeps 0 or 5 from indexing outside the array.
    return number >= 1 && number <= 4 ? m_Args[number - 1].GetValue() : CString();
}

void CXmlFTPCommand::SetArg(int number, const CString& value) {
    // A number outside 1 to 4 is ignored without any sign to the caller.
    if (number >= 1 && number <= 4) m_Args[number - 1].SetValue(value);
}

CString CXmlFTPCommand::GetAttributes(BOOL shortForm) const { return FormatIDAttribute(m_strID, FALSE); }

void CXmlFTPCommand::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The ID precedes the members in the archive, so it must be read before the base class
        // takes over.
        ar << static_cast<LONG>(1) << m_strID;
    } else {
        LONG version = 0;
        ar >> version >> m_strID;
    }
    CXmlMessageStruct::Serialize(ar);
}

void CXmlFTPCommand::Clear() {
    m_strID.Empty();
    CXmlMessageStruct::Clear();
}

BOOL CXmlFTPCommand::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}

// ---------------------------------------------------------------------------------------------
// CXmlFTPFile

CXmlFTPFile::CXmlFTPFile()
    : CXmlMessageStruct("File"), m_Name("Name"), m_Size("Size"), m_Attr("Attr"), m_ModTime("ModTime") {
    AddMember(&m_Name);
    AddMember(&m_Size);
    AddMember(&m_Attr);
    AddMember(&m_ModTime);
}

// Delegating to the default constructor registers the four members before the body fills them. The
// size is kept as decimal text, so 2048 becomes "2048".
CXmlFTPFile::CXmlFTPFile(const CString& name, LONG size, const CString& attr, const CSystemTime& modTime)
    : CXmlFTPFile() {
    m_Name.SetValue(name);
    CString text;
    text.Format("%d", static_cast<int>(size));
    m_Size.SetValue(text);
    m_Attr.SetValue(attr);
    m_ModTime.SetValue(modTime.FormatISO8601(FALSE));
}

CXmlFTPFile::~CXmlFTPFile() = default;

// ---------------------------------------------------------------------------------------------
// CXmlFTPFiles

CXmlFTPFiles::CXmlFTPFiles() : CXmlMessageListOf<CXmlFTPFile>("Files", "File") {}

CXmlFTPFiles::~CXmlFTPFiles() = default;

void CXmlFTPFiles::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) GetAt(i)->Serialize(ar);
        return;
    }
    LONG version = 0;
    LONG count = 0;
    ar >> version >> count;
    // Reading replaces the list: files already in it are deleted before the first one from the
    // archive is added.
    DeleteChildren(TRUE);
    // A count the archive cannot hold is not believed: reading stops at its end.
    for (LONG i = 0; i < count && ar.GetRemaining() >= kMinArchivedFileSize; ++i) {
        // A file needs at least 12 bytes: 4 for the version and 2 for each of its four members.
        // With 11 bytes left the loop ends, whatever the count says, and a zero or negative count
        // leaves the list empty.
        auto* file = new CXmlFTPFile();
        file->Serialize(ar);
        Add(file);
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlFTPResponse

CXmlFTPResponse::CXmlFTPResponse()
    : CXmlMessageStruct("FTPResponse"), m_Time("Time"), m_Success("Success"), m_Descr("Descr") {
    // m_Files and m_FileContent are missing from the initializer list because their own
    // constructors supply their tag names.
    AddMember(&m_Time);
    AddMember(&m_Success);
    AddMember(&m_Descr);
    AddMember(&m_Files);
    AddMember(&m_FileContent);
}

CXmlFTPResponse::~CXmlFTPResponse() = default;

CString CXmlFTPResponse::GetNamespaceURI() { return XmlNamespaceURI("RTFileTransferSchema"); }

CString CXmlFTPResponse::GetAttributes(BOOL shortForm) const {
    CString text;
    // Both values are escaped because they stand inside quotes. The namespace is written with each
    // response, whatever shortForm says.
    text.Format("ID=\"%s\" xmlns=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                XmlEscapeAttribute(GetNamespaceURI()).GetString());
    return text;
}

void CXmlFTPResponse::Clear() {
    m_strID.Empty();
    CXmlMessageStruct::Clear();
}

BOOL CXmlFTPResponse::ParseAttribute(const CString& name, const CString& value) {
    // Read back by the tests and PC programs: only the ID is taken.
    return ParseIDAttribute(name, value, m_strID);
}
