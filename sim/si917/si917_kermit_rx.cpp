#include "si917_kermit_rx.h"

namespace {

constexpr uint8_t kMark = 0x01;

uint8_t tochar(uint32_t x) {
    return (uint8_t)(x + 32);
}

uint32_t unchar(uint8_t c) {
    return (uint32_t)(uint8_t)(c - 32);
}

uint8_t check1(const std::string& bytes) {
    uint32_t sum = 0;
    for(char c : bytes) {
        sum += (uint8_t)c;
    }
    return tochar((sum + ((sum >> 6) & 3)) & 63);
}

// Block check type 3: the CRC-CCITT, low bit first (polynomial 0x8408 reflected), from 0, sent as three
// characters holding bits 15-12, 11-6 and 5-0.
std::string check3(const std::string& bytes) {
    uint32_t crc = 0;
    for(char c : bytes) {
        crc ^= (uint8_t)c;
        for(int i = 0; i < 8; i++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
    }
    std::string out;
    out.push_back((char)tochar((crc >> 12) & 0x0F));
    out.push_back((char)tochar((crc >> 6) & 0x3F));
    out.push_back((char)tochar(crc & 0x3F));
    return out;
}

std::string check_of(int type, const std::string& bytes) {
    return type == 3 ? check3(bytes) : std::string(1, (char)check1(bytes));
}

} // namespace

void Si917KermitReceiver::start(const Settings& settings) {
    settings_ = settings;
    result_ = Result::Running;
    stage_ = Stage::Init;
    expected_ = 0;
    last_reply_.clear();
    timeout_ms_ = settings.first_timeout_ms;
    qctl_ = '#';
    rpt_ = 0;
    use_long_ = false;
    check_type_ = 1;
    retries_ = 0;
    data_.clear();
    file_name_.clear();
    naks_ = too_long_ = bad_checks_ = accepted_ = damaged_accepted_ = 0;
    packet_damaged_ = false;
    restart_packet();
    rearm();
}

void Si917KermitReceiver::restart_packet() {
    rx_ = Rx::Mark;
    raw_.clear();
    field_.clear();
    check_.clear();
    length_ = 0;
    extended_ = false;
}

void Si917KermitReceiver::rearm() {
    if(arm_timer) {
        arm_timer(result_ == Result::Running ? timeout_ms_ : 0);
    }
}

void Si917KermitReceiver::lost() {
    packet_damaged_ = true;
}

void Si917KermitReceiver::feed(uint8_t c, bool damaged) {
    if(result_ != Result::Running) {
        return;
    }
    rearm();
    if(c == kMark) {
        // A mark always starts a packet, even in the middle of a damaged one. What the line did to the mark
        // itself (a doubled mark is harmless) is not damage to the packet that follows.
        restart_packet();
        packet_damaged_ = false;
        rx_ = Rx::Len;
        return;
    }
    packet_damaged_ = packet_damaged_ || damaged;
    switch(rx_) {
        case Rx::Mark:
            return;
        case Rx::Len: {
            raw_.push_back((char)c);
            const uint32_t len = unchar(c);
            const uint32_t overhead = 2 + (uint32_t)check_length();
            if(len == 0 && use_long_) {
                extended_ = true;
            } else if(len < overhead || len > settings_.maxl) {
                if(len > settings_.maxl && len <= 94) {
                    too_long_++;
                }
                restart_packet();
                nak();
                return;
            } else {
                length_ = len - overhead; // data characters
            }
            rx_ = Rx::Seq;
            return;
        }
        case Rx::Seq:
            raw_.push_back((char)c);
            seq_ = (int)unchar(c);
            rx_ = Rx::Type;
            return;
        case Rx::Type:
            raw_.push_back((char)c);
            type_ = (char)c;
            rx_ = extended_ ? Rx::Lx1 : (length_ ? Rx::Data : Rx::Check);
            return;
        case Rx::Lx1:
            raw_.push_back((char)c);
            length_ = unchar(c) * 95;
            rx_ = Rx::Lx2;
            return;
        case Rx::Lx2:
            raw_.push_back((char)c);
            length_ += unchar(c);
            rx_ = Rx::HCheck;
            return;
        case Rx::HCheck: {
            if(check1(raw_) != c) {
                bad_checks_++;
                restart_packet();
                nak();
                return;
            }
            raw_.push_back((char)c);
            if(length_ > settings_.maxlx) {
                too_long_++;
                restart_packet();
                nak();
                return;
            }
            if(length_ < (uint32_t)check_length()) {
                restart_packet();
                nak();
                return;
            }
            length_ -= (uint32_t)check_length(); // the extended length counts the check too
            rx_ = length_ ? Rx::Data : Rx::Check;
            return;
        }
        case Rx::Data:
            raw_.push_back((char)c);
            field_.push_back((char)c);
            if(field_.size() == length_) {
                rx_ = Rx::Check;
            }
            return;
        case Rx::Check: {
            check_.push_back((char)c);
            if(check_.size() < (size_t)check_length()) {
                return;
            }
            const bool good = check_of(check_type_, raw_) == check_;
            const char type = type_;
            const int seq = seq_;
            const std::string data = field_;
            restart_packet();
            if(!good) {
                bad_checks_++;
                nak();
                return;
            }
            packet(type, seq, data);
            return;
        }
    }
}

void Si917KermitReceiver::reply(char type, int seq, const std::string& data) {
    std::string p;
    p.push_back((char)kMark);
    p.push_back((char)tochar((uint32_t)data.size() + 2 + (uint32_t)check_length()));
    p.push_back((char)tochar((uint32_t)seq));
    p.push_back(type);
    p += data;
    p += check_of(check_type_, p.substr(1));
    p.push_back('\r');
    if(type == 'Y') {
        last_reply_ = p;
    }
    if(send) {
        send(p);
    }
}

void Si917KermitReceiver::nak() {
    naks_++;
    if(++retries_ > settings_.max_retries) {
        fail("Too many retries");
        return;
    }
    reply('N', expected_, "");
}

void Si917KermitReceiver::fail(const char* why) {
    reply('E', expected_, why);
    result_ = Result::Failed;
    rearm();
}

void Si917KermitReceiver::timeout() {
    if(result_ != Result::Running) {
        return;
    }
    restart_packet();
    nak();
    rearm();
}

// The Send-Init answer: what this side accepts, agreeing to the sender's requests where it can.
std::string Si917KermitReceiver::init_answer(const std::string& their) const {
    std::string a;
    a.push_back((char)tochar(settings_.maxl));
    a.push_back((char)tochar(timeout_ms_ / 1000 ? timeout_ms_ / 1000 : 1));
    a += " @-#"; // no padding, padding NUL, EOL CR, control prefix '#'
    const bool crc = settings_.crc && their.size() > 7 && their[7] == '3';
    const uint32_t maxlx = use_long_ ? settings_.maxlx : 0;
    const char rept = rpt_ ? (char)rpt_ : ' '; // the sender's prefix when agreed, blank for none
    if(settings_.ack_style == AckStyle::Short) {
        a += crc ? "N3" : "N1"; // no 8th-bit prefixing, check type
        a.push_back(rept);
        a.push_back((char)tochar(use_long_ ? 2 : 0)); // CAPAS
        a.push_back(' ');                             // WINDO
    } else {
        a += crc ? "Y3" : "Y1"; // willing to prefix, check type
        a.push_back(rept);
        a.push_back((char)tochar((use_long_ ? 2 : 0) | 8 | 1)); // CAPAS: long packets, attributes, more
        a.push_back((char)tochar(0));                           // second CAPAS byte, the last
        a.push_back((char)tochar(1));                           // WINDO
    }
    a.push_back((char)tochar(maxlx / 95));
    a.push_back((char)tochar(maxlx % 95));
    if(settings_.ack_style == AckStyle::Full) {
        a += "0___"; // checkpointing: none
        a += "M";    // what this side is
    }
    return a;
}

// A data field: a repeat sequence is the prefix, tochar(count) and one character as it would travel alone;
// the control prefix comes before a control character's ctl() form or before a prefix character itself.
void Si917KermitReceiver::decode(const std::string& data) {
    for(size_t i = 0; i < data.size(); i++) {
        uint8_t c = (uint8_t)data[i];
        size_t count = 1;
        if(rpt_ && c == rpt_ && i + 2 < data.size()) {
            count = unchar((uint8_t)data[++i]);
            c = (uint8_t)data[++i];
        }
        if(c == qctl_ && i + 1 < data.size()) {
            c = (uint8_t)data[++i];
            const uint8_t low = c & 0x7F;
            if(low >= 0x3F && low <= 0x5F) {
                c ^= 0x40;
            }
        }
        data_.append(count, (char)c);
    }
}

void Si917KermitReceiver::packet(char type, int seq, const std::string& data) {
    if(type == 'E') {
        result_ = Result::Failed;
        rearm();
        return;
    }
    const int previous = (expected_ + 63) % 64;
    if(seq != expected_) {
        if(seq == previous && !last_reply_.empty()) {
            // The sender did not hear the acknowledgement: say it again.
            if(send) {
                send(last_reply_);
            }
            return;
        }
        nak();
        return;
    }
    retries_ = 0;
    accepted_++;
    if(packet_damaged_) {
        damaged_accepted_++;
    }
    switch(type) {
        case 'S': {
            if(stage_ != Stage::Init) {
                nak();
                return;
            }
            // The sender's fields: MAXL TIMO NPAD PADC EOL QCTL QBIN CHKT REPT CAPAS...
            if(data.size() > 1 && unchar((uint8_t)data[1]) > 0) {
                timeout_ms_ = unchar((uint8_t)data[1]) * 1000;
            }
            if(data.size() > 5 && data[5] != ' ') {
                qctl_ = (uint8_t)data[5];
            }
            const bool they_long = data.size() > 9 && (unchar((uint8_t)data[9]) & 2);
            use_long_ = they_long && settings_.long_packets;
            const bool they_crc = data.size() > 7 && data[7] == '3';
            // REPT: any character of the two printable ranges the protocol allows; answered with the same
            // one to agree.
            const uint8_t rept = data.size() > 8 ? (uint8_t)data[8] : ' ';
            const bool rept_valid = (rept >= 33 && rept <= 62) || (rept >= 96 && rept <= 126);
            rpt_ = settings_.repeat && rept_valid && rept != qctl_ ? rept : 0;
            // The answer goes out in type 1 like Send-Init; the agreed check starts with the next packet.
            reply('Y', seq, init_answer(data));
            if(they_crc && settings_.crc) {
                check_type_ = 3;
            }
            stage_ = Stage::File;
            break;
        }
        case 'F':
            if(stage_ != Stage::File) {
                nak();
                return;
            }
            file_name_ = data;
            reply('Y', seq, settings_.ack_style == AckStyle::Full ? data : "");
            stage_ = Stage::Data;
            break;
        case 'A':
            reply('Y', seq, "");
            break;
        case 'D': {
            if(stage_ != Stage::Data) {
                nak();
                return;
            }
            decode(data);
            reply('Y', seq, "");
            break;
        }
        case 'Z':
            reply('Y', seq, "");
            break;
        case 'B':
            reply('Y', seq, "");
            stage_ = Stage::Done;
            result_ = Result::Done;
            rearm();
            break;
        default:
            fail("Unknown packet type");
            return;
    }
    expected_ = (expected_ + 1) % 64;
    rearm();
}
