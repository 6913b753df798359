#pragma once
#include <string>

// The route groups of the development server; DevServer::start() calls each.
namespace kelo {

class DevServer;

void registerTemplateRoutes(DevServer& server);  // GET /template/cache.php
void registerAccountRoutes(DevServer& server);   // POST /api/register, /api/login
void registerLogRoutes(DevServer& server);       // POST /index.php?r=log/logs
void registerOrderRoutes(DevServer& server);     // POST /api/order
void registerCashierRoutes(DevServer& server);   // /sandbox/alipay/*, /sandbox/unionpay/*
void registerOperationRoutes(DevServer& server); // GET /healthz, /readyz, /metrics
void registerConsoleRoutes(DevServer& server);   // /console/* (when a console secret is set)

}  // namespace kelo
