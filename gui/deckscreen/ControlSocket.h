// The server side of deckscreen's control socket (KELPSTREAM_GUI_CONTROL): an owner-only Unix
// socket that takes one command per line and answers each with one line.
//
// The socket thread only moves bytes: it accepts connections (a peer of another user is closed at
// once), cuts lines and hands each line to the GUI thread by a queued call on the context object;
// the handler answers through the reply it is given, from the GUI thread, whenever it is done
// (at once, or after a hold or a wait). A connection sends its next command only once the previous
// one is answered, so the commands of a driver run in order. Lines over 4096 bytes, and peers that
// do not read their answers, are dropped. Stop() sets the stop event, joins the thread, closes the
// connections and removes the socket's name; a reply after that goes nowhere.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

class QObject;

class CControlSocket {
public:
    using Reply = std::function<void(const std::string& answer)>;
    using Handler = std::function<void(const std::string& line, const Reply& reply)>;

    CControlSocket() = default;
    ~CControlSocket();
    CControlSocket(const CControlSocket&) = delete;
    CControlSocket& operator=(const CControlSocket&) = delete;

    // Creates the socket at path (mode 0600; a socket left there by an earlier run is replaced,
    // anything else there is not) and starts the thread; handler then runs on context's thread.
    // context must outlive Stop(). false with the reason in *error when the socket cannot be made.
    bool Start(const std::string& path, QObject* context, Handler handler, std::string* error);
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    struct Shared;

private:
    void Run();

    std::string m_path;
    int m_listenFd = -1;
    std::shared_ptr<Shared> m_shared;
    // Hands a line of a connection to the GUI thread.
    std::function<void(unsigned connection, const std::string& line)> m_post;
    std::thread m_thread;
};
