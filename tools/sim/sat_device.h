// SPDX-License-Identifier: MIT
// The simulated SAT: takes one request payload and returns the reply payload,
// keeping the device's state (activation, activation code, blocking, the last
// sale, earlier replies by session number and the device log) between requests.
// It does no I/O, so the whole command set can be tested without a terminal.
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfe_documents.h"
#include "cfe_sale.h"
#include "device_state.h"
#include "request.h"

namespace torvex::sim {

struct DeviceConfig {
    std::string serial = "900004019";
    std::string activation_code = "12345678";
    bool activated = false;
    Issuer issuer;                        // its CNPJ gives way to AtivarSAT's
    unsigned seed = 0;                    // 0: seeded from std::random_device
    std::function<std::time_t()> clock;   // empty: the system clock
    // No network: signed CF-e stay in the working memory (ConsultarStatusOperacional's
    // LISTA_INICIAL and LISTA_FINAL), and the last SEFAZ contact stays where it
    // was.  Online, every CF-e is sent as it is signed, and those a saved state
    // still holds are sent at start.
    bool offline = false;
    // A state saved earlier (--state): it replaces activated and activation_code.
    std::optional<DeviceState> saved;
};

class SatDevice {
public:
    explicit SatDevice(DeviceConfig config);

    // Reply texts are Windows-1252; a sale's reply carries a binary zlib part.
    std::string handle(const std::string& request_payload);

    bool activated() const { return state_.activated; }
    bool blocked() const { return state_.blocked; }
    const std::string& activation_code() const { return state_.activation_code; }
    const std::deque<std::string>& log_lines() const { return state_.log; }
    // Everything the device remembers, as --state keeps it.
    const DeviceState& state() const { return state_; }

private:
    using Handler = std::string (SatDevice::*)(const RequestText&);
    struct Command {
        int family;
        bool needs_activation;  // and the right activation code
        bool checks_code;       // the activation code, once there is one
        bool sale_form;         // failures in the six-field form of a sale
        Handler handler;
    };

    std::string dispatch(const RequestText& r);
    std::time_t now() const;
    DocumentStamp next_stamp(const std::string& issuer_cnpj, bool consume_number);
    Issuer issuer() const;
    void add_log(const std::string& text);
    void remember_reply(const std::string& session, const std::string& reply);

    std::string ativar(const RequestText& r);
    std::string comunicar_certificado(const RequestText& r);
    std::string enviar_dados_venda(const RequestText& r);
    std::string cancelar_ultima_venda(const RequestText& r);
    std::string consultar_sat(const RequestText& r);
    std::string teste_fim_a_fim(const RequestText& r);
    std::string consultar_status(const RequestText& r);
    std::string consultar_sessao(const RequestText& r);
    std::string consultar_ultima_sessao_fiscal(const RequestText& r);
    // A CF-e just signed: into the working memory, sent at once when online.
    void signed_document(const std::string& key);
    std::string configurar_rede(const RequestText& r);
    std::string associar_assinatura(const RequestText& r);
    std::string atualizar_software(const RequestText& r);
    std::string extrair_logs(const RequestText& r);
    std::string bloquear(const RequestText& r);
    std::string desbloquear(const RequestText& r);
    std::string trocar_codigo(const RequestText& r);

    static const std::unordered_map<std::string, Command>& commands();

    DeviceConfig config_;
    Rng rng_;
    DeviceState state_;
    // A sale's reply as ConsultarNumeroSessao returns it: text, not the compressed form.
    std::optional<std::string> lookup_form_;
};

}  // namespace torvex::sim
