#pragma once
// The receiving side of the Kermit protocol as the co-processor's bootloader runs it: one file, control
// prefixing, repeat counts (when the sender proposes a prefix and the settings allow them), normal and
// extended-length packets, block check type 1 or, when the sender proposes it and
// the settings allow it, type 3 (the 16-bit CRC). Written from the protocol's description, independently
// of the firmware's sender.
//
// It answers Send-Init with its own parameters, acknowledges each packet in sequence, re-acknowledges a
// repeated packet, answers a damaged or unexpected one (bad check, longer than it announced) with a NAK for
// the packet it expects, and NAKs when the line stays silent for the sender's timeout. It gives up (and
// sends an error packet) after too many NAKs in a row.
//
// Driven by its host: bytes in through feed(), bytes out and timer requests through callbacks.

#include <stdint.h>

#include <functional>
#include <string>

class Si917KermitReceiver {
  public:
    enum class AckStyle {
        Short, // the 13-character layout: MAXL ... CAPAS WINDO MAXLX1 MAXLX2
        Full,  // the standard fields with two CAPAS bytes and more after MAXLX
    };
    struct Settings {
        uint32_t maxl = 94;    // longest normal packet (LEN) accepted
        uint32_t maxlx = 9024; // longest extended length accepted
        bool long_packets = true;
        AckStyle ack_style = AckStyle::Short;
        uint32_t max_retries = 10;
        uint32_t first_timeout_ms = 2000; // before Send-Init told the sender's timeout
        bool crc = true;                  // agrees to block check type 3 when Send-Init proposes it
        bool repeat = true;               // agrees to the repeat prefix Send-Init proposes
    };
    enum class Result { Running, Done, Failed };

    std::function<void(const std::string& bytes)> send;
    // Asks for timeout() after `ms` milliseconds; 0 cancels.
    std::function<void(uint32_t ms)> arm_timer;

    void start(const Settings& settings);
    // `damaged`: the line changed or doubled this character (the host knows, the protocol does not).
    void feed(uint8_t c, bool damaged = false);
    // The line lost a character here.
    void lost();
    void timeout();

    Result result() const {
        return result_;
    }
    const std::string& data() const {
        return data_;
    }
    const std::string& file_name() const {
        return file_name_;
    }
    uint32_t naks() const {
        return naks_;
    }
    uint32_t too_long() const {
        return too_long_;
    }
    uint32_t bad_checks() const {
        return bad_checks_;
    }
    // Packets taken in sequence, and how many of them the line had damaged (they passed the check).
    uint32_t accepted() const {
        return accepted_;
    }
    uint32_t damaged_accepted() const {
        return damaged_accepted_;
    }
    // The block check in use: 1 until the answer to Send-Init agreed to 3.
    int block_check() const {
        return check_type_;
    }

  private:
    enum class Rx { Mark, Len, Seq, Type, Lx1, Lx2, HCheck, Data, Check };
    enum class Stage { Init, File, Data, Done };

    void packet(char type, int seq, const std::string& data);
    void reply(char type, int seq, const std::string& data);
    void nak();
    void fail(const char* why);
    void rearm();
    std::string init_answer(const std::string& their) const;
    void restart_packet();
    void decode(const std::string& data);
    int check_length() const {
        return check_type_ == 3 ? 3 : 1;
    }

    Settings settings_;
    Result result_ = Result::Running;
    Stage stage_ = Stage::Init;
    int expected_ = 0;
    std::string last_reply_;
    uint32_t timeout_ms_ = 2000;
    uint8_t qctl_ = '#';
    uint8_t rpt_ = 0; // the agreed repeat prefix, 0 for none
    bool use_long_ = false;
    int check_type_ = 1;
    uint32_t retries_ = 0;
    std::string data_;
    std::string file_name_;
    uint32_t naks_ = 0;
    uint32_t too_long_ = 0;
    uint32_t bad_checks_ = 0;
    uint32_t accepted_ = 0;
    uint32_t damaged_accepted_ = 0;
    bool packet_damaged_ = false;
    // The packet being received.
    Rx rx_ = Rx::Mark;
    std::string raw_; // from LEN on, for the checks
    uint32_t length_ = 0;
    bool extended_ = false;
    int seq_ = 0;
    char type_ = 0;
    std::string field_;
    std::string check_; // the check characters received so far
};
