"""Paste filters of the test bed's Swift proxy (loaded from the runtime folder).

- v1_json_body: Swift's tempauth answers GET /auth/v1.0 with headers only;
  clients that read the storage URL from a JSON body (the older v1 auth
  services' answer) get {"storage": {"default": "public", "public": URL,
  "private": URL}} added to a successful answer.
- hide_token / unhide_token, placed around keystonemiddleware's authtoken:
  authtoken would send every tempauth token to Keystone for validation (a
  404 each time, never cached, ~50 ms per request); tempauth tokens, known
  by their prefix, are hidden from it and put back after it.
"""
import json

from swift.common.swob import Request

HIDDEN = 'testbed.hidden_tokens'
TOKEN_KEYS = ('HTTP_X_AUTH_TOKEN', 'HTTP_X_STORAGE_TOKEN')


class V1JsonBody(object):
    def __init__(self, app, conf):
        self.app = app
        self.prefix = conf.get('auth_prefix', '/auth/')

    def __call__(self, env, start_response):
        if (env.get('REQUEST_METHOD') != 'GET'
                or not env.get('PATH_INFO', '').startswith(self.prefix)):
            return self.app(env, start_response)
        resp = Request(env).get_response(self.app)
        url = resp.headers.get('X-Storage-Url')
        if resp.status_int // 100 == 2 and url and not resp.body:
            resp.body = json.dumps({'storage': {
                'default': 'public', 'public': url, 'private': url}}).encode()
            resp.content_type = 'application/json'
            resp.charset = 'utf-8'
        return resp(env, start_response)


class HideToken(object):
    def __init__(self, app, conf):
        self.app = app
        self.prefix = conf['prefix']

    def __call__(self, env, start_response):
        token = env.get('HTTP_X_AUTH_TOKEN', env.get('HTTP_X_STORAGE_TOKEN'))
        if token and token.startswith(self.prefix):
            env[HIDDEN] = dict((k, env.pop(k)) for k in TOKEN_KEYS if k in env)
        return self.app(env, start_response)


class UnhideToken(object):
    def __init__(self, app, conf):
        self.app = app

    def __call__(self, env, start_response):
        env.update(env.pop(HIDDEN, {}))
        return self.app(env, start_response)


def _factory(cls):
    def filter_factory(global_conf, **local_conf):
        return lambda app: cls(app, local_conf)
    return filter_factory


v1_json_body = _factory(V1JsonBody)
hide_token = _factory(HideToken)
unhide_token = _factory(UnhideToken)
