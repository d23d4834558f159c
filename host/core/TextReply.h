#pragma once

#include <QByteArray>

#include "OutgoingReply.h"

// A plain-text reply of the hand-made server (CSocketManage::textReply), sent in pieces.
class TextReply : public OutgoingReply
{
public:
    TextReply(const QByteArray& body, int code);
    Progress push(int socket) override;

private:
    QByteArray m_bytes;
    int m_nSent = 0;
};
