export * from './routeDecision';
export * from './SettingsDomainHost';
export * from './SettingsDomainGateway';
