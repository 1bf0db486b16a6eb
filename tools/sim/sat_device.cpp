// SPDX-License-Identifier: MIT
#include "sat_device.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "codec.h"

namespace torvex::sim {

namespace {

// Answers each request from state held in memory: handle() splits the payload, dispatch() finds
// the command's row and checks activation and code, and the row's handler builds the reply. Sales
// and cancellations draw their number from next_stamp(), which also records the key and, offline,
// queues it as pending. A sale leaves its plain-text reply in lookup_form_ for handle() to store
// under the session number, where the session look-up finds it later. There is no locking, so one
// device must be given one request at a time.
constexpr size_t kRememberedReplies = 100;
// What the stored replies may take together: a sale's reply holds its whole
// CF-e, up to 1,500 KB (2 MB in Base64), so a count alone would let them grow
// to hundreds of megabytes.  The newest reply is always kept.
constexpr size_t kRememberedBytes = 8u << 20;
// The largest CF-e a device accepts: "Tamanho do CF-e-SAT superior a 1.500KB".
constexpr size_t kMaxSaleBytes = 1500u * 1024u;
constexpr size_t kLogLines = 1000;

// Message texts, Windows-1252.  A hex escape followed by a hex digit is split
// into two literals.
const char kNotActivated[] = "SAT ainda n\xE3o ativado";
// The split is needed because "d" is itself a hex digit: unsplit, the escape would run on into
// "digo". The "o" after \xE3 is not one, so no split is needed there.
const char kWrongCode[] = "C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido";
const char kBlocked[] = "SAT bloqueado pelo contribuinte";
const char kUnknownError[] = "Erro desconhecido";

// Two digits of family, then three of detail: status(6, 1) gives "06001" and status(10, 1) gives
// "10001".
std::string status(int family, int detail) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%03d", family, detail);
    return text;
}

// session|EEEEE|message|| : the five fields every reply starts with.
std::string five(const std::string& session, const std::string& code, const std::string& message) {
    // The two closing bars leave the fourth and fifth fields empty. A handler with data to add
    // puts its own bar first, which opens the sixth field.
    return session + "|" + code + "|" + message + "||";
}

// session|EEEEE|CCCC|message||| : the six fields of a sale or cancellation.
std::string six(const std::string& session, const std::string& code, const std::string& second,
                const std::string& message) {
    // The last of the three closing bars already opens the seventh field, so a sale or
    // cancellation appends its data directly, without a bar of its own.
    return session + "|" + code + "|" + second + "|" + message + "|||";
}

// A missing field reads as empty, so handlers can index without checking the count, but cannot
// tell absent from empty this way.
std::string field(const std::vector<std::string>& fields, size_t i) {
    return i < fields.size() ? fields[i] : std::string();
}

}  // namespace

// Built on the first call and shared by all devices. The number in a row serves only dispatch()'s
// refusals; handlers spell out their own codes, so the two must be kept in step. A row that needs
// activation but does not check the code would accept any code once the device is active.
const std::unordered_map<std::string, SatDevice::Command>& SatDevice::commands() {
    // ConsultarStatusOperacional answers before activation, but checks the code after it.
    static const std::unordered_map<std::string, Command> table = {
        {"AtivarSAT", {4, false, false, false, &SatDevice::ativar}},
        {"ComunicarCertificadoICPBRASIL", {5, true, true, false, &SatDevice::comunicar_certificado}},
        {"EnviarDadosVenda", {6, true, true, true, &SatDevice::enviar_dados_venda}},
        {"CancelarUltimaVenda", {7, true, true, true, &SatDevice::cancelar_ultima_venda}},
        {"ConsultarSAT", {8, false, false, false, &SatDevice::consultar_sat}},
        {"TesteFimAFim", {9, true, true, false, &SatDevice::teste_fim_a_fim}},
        {"ConsultarStatusOperacional", {10, false, true, false, &SatDevice::consultar_status}},
        {"ConsultarNumeroSessao", {11, true, true, false, &SatDevice::consultar_sessao}},
        {"ConfigurarInterfaceDeRede", {12, true, true, false, &SatDevice::configurar_rede}},
        {"AssociarAssinatura", {13, true, true, false, &SatDevice::associar_assinatura}},
        {"AtualizarSoftwareSAT", {14, true, true, false, &SatDevice::atualizar_software}},
        {"ExtrairLogs", {15, true, true, false, &SatDevice::extrair_logs}},
        {"BloquearSAT", {16, true, true, false, &SatDevice::bloquear}},
        {"DesbloquearSAT", {17, true, true, false, &SatDevice::desbloquear}},
        {"TrocarCodigoDeAtivacaoSAT", {18, true, true, false, &SatDevice::trocar_codigo}},
        {"ConsultarUltimaSessaoFiscal",
         {19, true, true, false, &SatDevice::consultar_ultima_sessao_fiscal}},
    };
    return table;
}

// rng_ reads the seed from config_, not from the moved-from parameter, so config_ must stay
// declared before rng_ in the class.
SatDevice::SatDevice(DeviceConfig config)
    : config_(std::move(config)),
      rng_(config_.seed ? config_.seed : std::random_device{}()) {
    if (config_.saved) {
        state_ = std::move(*config_.saved);
        config_.saved.reset();
    } else {
        state_.activated = config_.activated;
        state_.activation_code = config_.activation_code;
    }
    // Logged only after a saved state is in place, since taking that state over replaces the whole
    // log.
    add_log("Equipamento SAT iniciado, serie " + config_.serial);
    // The backlog of a saved offline run counts as sent now. The count is logged before the queue
    // is cleared, and with no backlog the last contact time stays as it was.
    if (!config_.offline && !state_.pending.empty()) {
        add_log(std::to_string(state_.pending.size()) + " CF-e transmitidos a SEFAZ");
        state_.pending.clear();
        state_.last_contact_time = now();
    }
}

// Every time used in this file comes from here, so a configured clock moves log lines, document
// stamps and contact times together.
std::time_t SatDevice::now() const {
    return config_.clock ? config_.clock() : std::time(nullptr);
}

std::string SatDevice::handle(const std::string& payload) {
    RequestText r = split_request(payload);
    std::string reply = dispatch(r);
    std::vector<std::string> fields = split_fields(reply, 3);
    // Logged after the handler has run, so the log that ExtrairLogs returns does not yet hold the
    // line for that request itself.
    add_log(r.wire_name + " " + field(fields, 1));
    // The two look-ups answer with a stored reply: it is not theirs to keep.
    if (r.wire_name != "ConsultarNumeroSessao" && r.wire_name != "ConsultarUltimaSessaoFiscal")
        remember_reply(r.session, lookup_form_ ? *lookup_form_ : reply);
    // Must be emptied after each request, or the next command's session would be stored with this
    // sale's text.
    lookup_form_.reset();
    return reply;
}

std::string SatDevice::dispatch(const RequestText& r) {
    auto it = commands().find(r.wire_name);
    // An unknown command is refused before activation is looked at, and handle() still logs and
    // remembers the answer.
    if (it == commands().end()) return five(r.session, "00099", kUnknownError);
    const Command& c = it->second;
    const char* problem = nullptr;
    int detail = 0;
    // Activation comes first, so an inactive device gives detail 2 whatever code was sent. The
    // code is the text before the first bar: "12345678|abc" compares "12345678", and without a bar
    // the whole text is compared.
    if (c.needs_activation && !state_.activated) {
        problem = kNotActivated;
        detail = 2;
    } else if (c.checks_code && state_.activated &&
               r.params.substr(0, r.params.find('|')) != state_.activation_code) {
        problem = kWrongCode;
        detail = 1;
    }
    if (problem) {
        // A wrong code on a sale gives "06001" with "0000" as the third field; on
        // ConsultarStatusOperacional it gives "10001" in the five-field form.
        return c.sale_form ? six(r.session, status(c.family, detail), "0000", problem)
                           : five(r.session, status(c.family, detail), problem);
    }
    return (this->*c.handler)(r);
}

void SatDevice::add_log(const std::string& text) {
    state_.log.push_back(timestamp14(now()) + "|SAT|info|" + text);
    if (state_.log.size() > kLogLines) state_.log.pop_front();
}

void SatDevice::remember_reply(const std::string& session, const std::string& reply) {
    std::deque<StoredReply>& kept = state_.sessions;
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->session == session) {
            // Erasing invalidates the deque's iterators, so the loop has to end here. A reused
            // session number thus replaces its old reply and moves to the newest place.
            kept.erase(it);
            break;
        }
    kept.push_back({session, reply});
    size_t bytes = 0;
    for (const StoredReply& r : kept) bytes += r.reply.size();
    // Drops the oldest until both limits hold. Three replies of 3 MB make 9 MB, over the 8 MB
    // limit, so the first goes and 6 MB stay. The size test spares the newest even when it alone
    // is over the limit.
    while (kept.size() > 1 && (kept.size() > kRememberedReplies || bytes > kRememberedBytes)) {
        bytes -= kept.front().reply.size();
        kept.pop_front();
    }
}

// With consume_number false this only previews the next number: no key is recorded and nothing is
// queued, though a random code is still drawn from rng_.
DocumentStamp SatDevice::next_stamp(const std::string& issuer_cnpj, bool consume_number) {
    DocumentStamp s;
    s.when = now();
    s.issuer_cnpj = digits_field(issuer_cnpj, 14);
    s.serial = digits_field(config_.serial, 9);
    s.number = state_.next_number;
    s.random_code = rng_() % 1000000;
    if (consume_number) {
        // Numbers run from 1 to 999999 and then start again at 1. The stamp already holds the
        // number being used, so the key below is not affected by the step.
        state_.next_number = state_.next_number >= 999999 ? 1 : state_.next_number + 1;
        std::string key = access_key(s);
        // Set once and then kept, while last_key follows every numbered document, cancellations
        // included.
        if (state_.first_key.empty()) state_.first_key = key;
        state_.last_key = key;
        state_.last_document_time = s.when;
        signed_document(key);
    }
    return s;
}

void SatDevice::signed_document(const std::string& key) {
    // Offline the key waits in signing order and the contact time stays put; online nothing is
    // queued and only the contact time moves.
    if (config_.offline) {
        state_.pending.push_back(key);
        return;
    }
    state_.last_contact_time = now();
}

Issuer SatDevice::issuer() const {
    Issuer issuer = config_.issuer;
    if (!state_.taxpayer_cnpj.empty()) issuer.cnpj = state_.taxpayer_cnpj;
    return issuer;
}

std::string SatDevice::ativar(const RequestText& r) {
    if (state_.activated) return five(r.session, "04003", "SAT j\xE1 ativado");
    std::vector<std::string> f = split_fields(r.params, 4);
    // The code is the second field here, not the first as in the commands whose code dispatch()
    // checks.
    state_.activation_code = field(f, 1);
    state_.taxpayer_cnpj = digits_field(field(f, 2), 14);
    state_.activated = true;
    return five(r.session, "04000", "Ativado corretamente") + "|" + random_base64(rng_, 690);
}

std::string SatDevice::comunicar_certificado(const RequestText& r) {
    return five(r.session, "05000", "Certificado transmitido com sucesso");
}

namespace {

const char kInvalidContent[] = "Erro de valida\xE7\xE3o do conte\xFA" "do";

}  // namespace

std::string SatDevice::enviar_dados_venda(const RequestText& r) {
    // dispatch() knows nothing of blocking, so the sale and the cancellation each test it
    // themselves.
    if (state_.blocked) return six(r.session, "06006", "0000", kBlocked);
    std::optional<SaleBlock> block = parse_sale_block(r.params);
    std::optional<std::string> xml;
    // Inflated no further than the limit: a small block cannot grow the simulator.
    bool too_large = false;
    if (block && block->complete) xml = zlib_decompress(block->stream, kMaxSaleBytes, &too_large);
    // Tested before the general refusal, because xml would otherwise be reported as a broken
    // stream instead of an oversized sale.
    if (too_large) {
        add_log("venda recusada: CF-e maior que 1.500KB");
        return six(r.session, "06005", "0000", "Tamanho do CF-e-SAT superior a 1.500KB");
    }
    // The reason logged when there is no XML to sign; otherwise sign_sale is handed the string for
    // its own reason.
    std::string why = "the sale block is not a whole zlib stream";
    std::optional<SignedSale> sale;
    if (xml) {
        // Each call uses up a number and records its key at once, before the reply is built.
        auto stamp = [this](const std::string& cnpj) { return next_stamp(cnpj, true); };
        sale = sign_sale(*xml, issuer(), stamp, rng_, why);
    }
    if (!sale) {
        add_log("venda recusada: " + why);
        return six(r.session, "06010", "1999", kInvalidContent);
    }

    std::string body = base64_encode(sale->document) + "|" + timestamp14(sale->record.issued) + "|" +
                       sale->record.key + "|" + sale->total + "|" + sale->record.buyer + "|" +
                       sale->qr_signature;
    std::string stream = zlib_compress(body);
    std::string reply =
        six(r.session, "06000", "0000", "Emitido com sucesso + conte\xFA" "do notas.");
    // Taken before the length and the compressed stream are added to reply, so that the look-ups
    // return text only.
    lookup_form_ = reply + body;
    state_.last_fiscal_reply = *lookup_form_;
    // The compressed part can contain any byte, bars included, so its length goes ahead of it.
    append_le32(reply, static_cast<uint32_t>(stream.size()));
    reply += stream;
    // Replaces the previous sale, which from now on can no longer be cancelled.
    state_.last_sale = sale->record;
    return reply;
}

std::string SatDevice::cancelar_ultima_venda(const RequestText& r) {
    if (state_.blocked) return six(r.session, "07004", "0000", kBlocked);
    std::vector<std::string> f = split_fields(r.params, 3);
    // No sale yet, a sale already cancelled and a key that differs from the last sale's all get
    // the same 07002.
    if (!state_.last_sale || state_.last_sale->cancelled || field(f, 1) != state_.last_sale->key)
        return six(r.session, "07002", "0000", "Cupom inv\xE1lido");

    // A reference, not a copy: setting cancelled below changes the stored sale, so a second
    // cancellation is refused.
    SaleRecord& sale = *state_.last_sale;
    // A cancellation is a document in its own right, with a number of its own from the same
    // sequence as sales.
    DocumentStamp stamp = next_stamp(sale.issuer_cnpj, true);
    std::string key = "CFe" + access_key(stamp);
    std::string qr_signature = random_base64(rng_, 256);
    std::string document = cancellation_document(field(f, 2), sale, issuer(), stamp, qr_signature, rng_);
    sale.cancelled = true;
    std::string reply = six(r.session, "07000", "0000",
                            "Cupom cancelado com sucesso + conte\xFA" "do CF-e-SAT cancelado.") +
                        base64_encode(document) + "|" + timestamp14(stamp.when) + "|" + key + "|" +
                        sale.total + "|" + sale.buyer + "|" + qr_signature;
    // This reply is plain text already, so lookup_form_ stays empty and handle() stores the reply
    // as it is.
    state_.last_fiscal_reply = reply;
    return reply;
}

std::string SatDevice::consultar_sat(const RequestText& r) {
    return five(r.session, "08000", "SAT em opera\xE7\xE3o");
}

std::string SatDevice::teste_fim_a_fim(const RequestText& r) {
    std::vector<std::string> f = split_fields(r.params, 2);
    DocumentStamp stamp;
    // Keeps a copy of the stamp for the number and time in the reply. The number is not used up,
    // so the next sale gets the same one.
    auto stamp_once = [&](const std::string& cnpj) { return stamp = next_stamp(cnpj, false); };
    std::string why;
    std::optional<SignedSale> test = sign_sale(field(f, 1), issuer(), stamp_once, rng_, why);
    if (!test) {
        add_log("teste fim a fim recusado: " + why);
        return five(r.session, "09099", kInvalidContent);
    }
    char number[8];
    std::snprintf(number, sizeof number, "%06u", stamp.number);
    return five(r.session, "09000", "Emitido com sucesso") + "|" + base64_encode(test->document) +
           "|" + timestamp14(stamp.when) + "|" + number + "|" + test->record.key;
}

std::string SatDevice::consultar_status(const RequestText& r) {
    std::time_t t = now();
    std::string none(44, '0');
    // LISTA_INICIAL and LISTA_FINAL: the first and last CF-e in the working memory
    // still to be sent; zeros when it holds none, as before the first CF-e.
    const std::string& last = state_.last_key.empty() ? none : state_.last_key;
    // With a single CF-e pending, first and last are the same key.
    const std::string& first_pending = state_.pending.empty() ? none : state_.pending.front();
    const std::string& last_pending = state_.pending.empty() ? none : state_.pending.back();
    // A time of 0 means it has not happened yet and shows as fourteen zeros, not as a date in
    // 1970.
    auto when = [](std::time_t t) { return t ? timestamp14(t) : std::string(14, '0'); };
    std::string issued = when(state_.last_document_time);
    std::string contact = when(state_.last_contact_time);
    return r.session + "|10000|Resposta com Sucesso|||" + config_.serial +
           "|DHCP|010.000.000.108|30:40:03:19:19:40|255.255.255.000|010.000.000.001"
           "|008.008.008.008|008.008.004.004|CONECTADO|ALTO|4 GB|260 MB|" +
           timestamp14(t) + "|01.00.00|00.06|" + last + "|" + first_pending + "|" + last_pending +
           "|" + issued + "|" + contact + "|20250101|20300101|" +
           (state_.blocked ? "2" : "0");
}

std::string SatDevice::consultar_sessao(const RequestText& r) {
    // The session asked for follows the activation code. A hit comes back with the session number
    // it was stored under; the asking request's own number appears only in the 11003 answer.
    std::vector<std::string> f = split_fields(r.params, 2);
    for (const StoredReply& stored : state_.sessions)
        if (stored.session == field(f, 1)) return stored.reply;
    return five(r.session, "11003", "Sess\xE3o n\xE3o existe");
}

// The stored reply of the last sale or cancellation, as first given (a sale's
// in plain text, not compressed), its own session number included.
std::string SatDevice::consultar_ultima_sessao_fiscal(const RequestText& r) {
    if (state_.last_fiscal_reply.empty())
        return five(r.session, "19003", "N\xE3o existe sess\xE3o fiscal");
    // Kept apart from the stored sessions, so it is still there after its session has been dropped
    // from them.
    return state_.last_fiscal_reply;
}

// This command and the two after it always report success: they read nothing from the parameters
// and leave the state alone.
std::string SatDevice::configurar_rede(const RequestText& r) {
    return five(r.session, "12000", "Rede Configurada com Sucesso");
}

std::string SatDevice::associar_assinatura(const RequestText& r) {
    return five(r.session, "13000", "Assinatura do AC Registrada");
}

std::string SatDevice::atualizar_software(const RequestText& r) {
    return five(r.session, "14000", "Software Atualizado com Sucesso");
}

std::string SatDevice::extrair_logs(const RequestText& r) {
    std::string text;
    for (const std::string& line : state_.log) text += line + "\n";
    // Encoded because log lines contain bars and line breaks, which would otherwise mix with the
    // reply's own fields.
    return five(r.session, "15000", "Transfer\xEAncia completa") + "|" + base64_encode(text);
}

std::string SatDevice::bloquear(const RequestText& r) {
    if (state_.blocked) return five(r.session, "16002", "SAT j\xE1 bloqueado");
    // Stops only sales and cancellations; the other commands go on answering, and the status reply
    // shows "2" in its last field.
    state_.blocked = true;
    return five(r.session, "16000", "Equipamento SAT bloqueado com sucesso.");
}

std::string SatDevice::desbloquear(const RequestText& r) {
    if (!state_.blocked) return five(r.session, "17005", "SAT j\xE1 desbloqueado");
    state_.blocked = false;
    return five(r.session, "17000", "Equipamento SAT desbloqueado com sucesso.");
}

std::string SatDevice::trocar_codigo(const RequestText& r) {
    std::vector<std::string> f = split_fields(r.params, 4);
    // Needed before the comparison: two missing fields read through field() would both be empty,
    // and so equal.
    if (f.size() < 4) return five(r.session, "18099", kUnknownError);
    if (f[2] != f[3])
        return five(r.session, "18003", "Novo c\xF3" "digo e confirma\xE7\xE3o diferentes");
    // Takes effect from the next request, as this one was already checked against the old code.
    state_.activation_code = f[2];
    return five(r.session, "18000", "C\xF3" "digo de ativa\xE7\xE3o alterado com sucesso.");
}

}  // namespace torvex::sim
